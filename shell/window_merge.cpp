// The merge command run from the window's click.
#include "shell/window_merge.h"

#include "shell/merge_command.h"
#include "shell/message_box.h"

namespace {

// The window answers within this long, far below the 5 seconds after which
// Windows paints an unanswering window white and calls it "not responding".
constexpr DWORD answer_interval_ms = 50;
// A merge shows its progress once it has run this long, and then at most
// once in each interval.
constexpr DWORD progress_delay_ms = 500;
constexpr DWORD progress_interval_ms = 250;
// While another run holds the main directory: its end or a close ends the wait.
const char waiting_title[] = "QEX - 正在等待另一次合并用完主区目录(关闭窗口即中止)";

class WindowMerge {
public:
    explicit WindowMerge(MainWindow& window) : window_(window), handle_(window.handle()) {}

    void run()
    {
        MergeObserver observer;
        observer.on_entry = [this](const EntryReport&) {
            ++handled_;
            waiting_ = false;
            answer_the_window();
        };
        observer.on_waiting = [this](const Text&) {
            waiting_ = true;
            SetWindowTextA(handle_, waiting_title);
            title_changed_ = true;
        };
        observer.stop_requested = [this] {
            answer_the_window();
            return window_.close_requested();
        };
        window_.set_busy(true);
        run_merge({[this](const Text& text, int32_t button_set) { return show(text, button_set); },
                   [this](Control control) { return window_.read_control_text(control); }},
                  observer);
        window_.set_busy(false);
        release();
        if (window_.close_requested())
            DestroyWindow(handle_);
    }

private:
    // Every box finds the window as it was before the merge; a Yes to the
    // question starts the merge, and holds the window until the next box.
    int32_t show(const Text& text, int32_t button_set)
    {
        release();
        const int32_t result = show_message(text, button_set);
        if (button_set == buttons_yes_no && result == result_yes)
            hold();
        return result;
    }

    void hold()
    {
        EnableWindow(handle_, FALSE);
        held_ = true;
        started_ = last_answer_ = last_progress_ = GetTickCount();
    }

    void release()
    {
        if (!held_)
            return;
        held_ = false;
        // Keys and clicks that arrived while the window was held are not for it.
        MSG message;
        while (PeekMessageA(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE) ||
               PeekMessageA(&message, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
        }
        if (title_changed_)
            SetWindowTextA(handle_, main_window_title);
        title_changed_ = false;
        EnableWindow(handle_, TRUE);
    }

    // Lets the thread deliver what is sent to its windows and paint them, and
    // takes in a request to close; input stays where it is.
    void answer_the_window()
    {
        const DWORD now = GetTickCount();
        if (!held_ || now - last_answer_ < answer_interval_ms)
            return;
        last_answer_ = now;
        MSG message;
        // Messages sent to the thread are delivered inside PeekMessage itself.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT))
            DispatchMessageA(&message);
        while (PeekMessageA(&message, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE))
            DispatchMessageA(&message);
        // The system's own handling ignores a command to a disabled window.
        while (PeekMessageA(&message, nullptr, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE))
            if ((message.wParam & 0xFFF0) == SC_CLOSE)
                SendMessageA(handle_, WM_CLOSE, 0, 0);
        show_progress(now);
    }

    void show_progress(DWORD now)
    {
        if (waiting_ || now - started_ < progress_delay_ms || now - last_progress_ < progress_interval_ms)
            return;
        const long rate = static_cast<long>((handled_ - handled_at_last_progress_) * 1000 / (now - last_progress_));
        last_progress_ = now;
        handled_at_last_progress_ = handled_;
        const Text title = "QEX - 正在合并:已处理 " + std::to_string(handled_) + " 个文件,每秒 " +
                           std::to_string(rate) + " 个";
        SetWindowTextA(handle_, title.c_str());
        title_changed_ = true;
    }

    MainWindow& window_;
    const HWND handle_;
    bool held_ = false;
    bool title_changed_ = false;
    bool waiting_ = false;  // for another run, as the title says
    DWORD started_ = 0;
    DWORD last_answer_ = 0;
    DWORD last_progress_ = 0;
    long long handled_ = 0;
    long long handled_at_last_progress_ = 0;
};

}  // namespace

void merge_from_window(MainWindow& window)
{
    WindowMerge(window).run();
}
