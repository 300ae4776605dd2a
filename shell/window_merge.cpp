// The merge command run from the window's click, and the undo and the
// records of the window's system menu.
#include "shell/window_merge.h"

#include "merge/engine/merge_records.h"
#include "merge/engine/progress.h"
#include "merge/engine/undo.h"
#include "merge/platform/entry_stamp.h"
#include "merge/platform/file_ops.h"
#include "shell/merge_command.h"
#include "shell/message_box.h"

#include <shlobj.h>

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
// What the progress says once another run works in the same main directory.
const char company_note[] = " · 另一次合并或撤销也在使用主区目录,同名文件轮流处理";
const char nothing_to_undo[] = "没有可以撤销的合并:窗口合并的记录都已撤销,或者还没有在窗口里合并过。";

// The folders below the operator's local application data that hold the records.
const char* const records_folders[] = {"QEX", "合并记录"};

// The window held while a run goes on, as a modal loop holds it: from the
// operator's Yes to the next box it is disabled, so no key or click reaches
// it and no second run can start, yet it answers what is sent to it,
// repaints, and shows the progress in its title; a request to close it
// stops the run between files. The engine calls the observer only on the
// thread that called it, which is the window's.
class HeldWindow {
public:
    // `doing` names the run in the title's progress: 合并 or 撤销.
    HeldWindow(MainWindow& window, const char* doing) : window_(window), handle_(window.handle()), doing_(doing) {}

    // Shows a box with the window as it was before the run; a Yes to a
    // question starts the run, and holds the window until the next box.
    int32_t show(const Text& text, int32_t button_set)
    {
        release();
        const int32_t result = show_message(text, button_set);
        if (button_set == buttons_yes_no && result == result_yes)
            hold();
        return result;
    }

    // How many entries the run is going to handle, where that is known.
    void set_total(std::optional<uint64_t> total) { total_ = total; }

    void on_entry()
    {
        ++handled_;
        waiting_ = false;
        answer_the_window();
    }

    void on_waiting()
    {
        waiting_ = true;
        SetWindowTextA(handle_, waiting_title);
        title_changed_ = true;
    }

    // Another run works in the same main directory: the title says so at
    // once, and with every progress after.
    void on_company()
    {
        company_ = true;
        if (waiting_)
            return;
        const Text title = Text("QEX - 正在") + doing_ + company_note;
        SetWindowTextA(handle_, title.c_str());
        title_changed_ = true;
    }

    bool stop_requested()
    {
        answer_the_window();
        return window_.close_requested();
    }

    // Lets the window go once the run is over; it closes if that was asked.
    void end()
    {
        window_.set_busy(false);
        release();
        if (window_.close_requested())
            DestroyWindow(handle_);
    }

    void begin() { window_.set_busy(true); }

private:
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
        last_progress_ = now;
        const Text title = Text("QEX - 正在") + doing_ + ":" + progress_text(handled_, total_, now - started_) +
                           (company_ ? company_note : "");
        SetWindowTextA(handle_, title.c_str());
        title_changed_ = true;
    }

    MainWindow& window_;
    const HWND handle_;
    const char* const doing_;
    bool held_ = false;
    bool title_changed_ = false;
    bool waiting_ = false;  // for another run, as the title says
    bool company_ = false;  // another run works in the main directory too
    DWORD started_ = 0;
    DWORD last_answer_ = 0;
    DWORD last_progress_ = 0;
    uint64_t handled_ = 0;
    std::optional<uint64_t> total_;
};

// The records' folder, made where absent (each step as a directory of its
// own, never through a link): the operator's alone, under the local
// application data of the account that runs the window.
Result<Text> records_directory()
{
    char local[MAX_PATH];
    if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, local) != S_OK)
        return std::make_error_code(std::errc::no_such_file_or_directory);
    Text path = local;
    for (const char* folder : records_folders) {
        path = join_path(path, folder);
        if (const Result<Directory> made = open_directory_itself(path, true); !made)
            return made.error();
    }
    return path;
}

// Where the merge about to start keeps its record.
RecordPlace record_place()
{
    const Result<Text> root = records_directory();
    if (!root)
        return {{}, "记录目录不能用(" + error_text(root.error()) + ")"};
    const Result<Directory> opened = open_directory(*root);
    if (!opened)
        return {{}, "记录目录打不开(" + error_text(opened.error()) + "): " + printable_name(*root)};
    const Result<Text> name = new_record_name(*opened, local_time_now());
    if (!name)
        return {{}, "记录目录中不能再建记录(" + error_text(name.error()) + "): " + printable_name(*root)};
    return {join_path(*root, *name), {}};
}

}  // namespace

void merge_from_window(MainWindow& window)
{
    HeldWindow held(window, "合并");
    MergeObserver observer;
    observer.on_survey = [&](const MergeSurvey& survey) { held.set_total(survey.entries); };
    observer.on_entry = [&](const EntryReport&) { held.on_entry(); };
    observer.on_waiting = [&](const Text&) { held.on_waiting(); };
    observer.on_company = [&](const Text&) { held.on_company(); };
    observer.stop_requested = [&] { return held.stop_requested(); };
    std::optional<RecordPlace> record;
    if (window.keeps_records())
        record = record_place();
    held.begin();
    const MergeResult result =
        run_merge({[&](const Text& text, int32_t button_set) { return held.show(text, button_set); },
                   [&](Control control) { return window.read_control_text(control); }},
                  observer, record);
    held.end();
    // The newest records stay; the oldest go once a new one is made.
    if (record && record->problem.empty() && (result.end == MergeEnd::merged || result.end == MergeEnd::stopped))
        if (const Result<Directory> root = open_directory(parent_of(record->directory)))
            keep_newest_records(*root, last_component(record->directory));
}

void undo_from_window(MainWindow& window)
{
    const Result<Text> root = records_directory();
    const Result<Directory> opened = root ? open_directory(*root) : Result<Directory>{root.error()};
    const Result<std::optional<Text>> latest =
        opened ? latest_record_to_undo(*opened) : Result<std::optional<Text>>{opened.error()};
    if (!latest) {
        show_message("合并记录读不出来(" + error_text(latest.error()) + ")", buttons_ok_warning);
        return;
    }
    if (!*latest) {
        show_message(nothing_to_undo, buttons_ok);
        return;
    }
    HeldWindow held(window, "撤销");
    UndoObserver observer;
    observer.confirm = [&](const Text& main_directory, size_t changes) {
        return held.show(undo_confirmation(main_directory, changes), buttons_yes_no) == result_yes;
    };
    observer.on_total = [&](uint64_t entries) { held.set_total(entries); };
    observer.on_entry = [&](const UndoEntryReport&) { held.on_entry(); };
    observer.on_waiting = [&](const Text&) { held.on_waiting(); };
    observer.on_company = [&](const Text&) { held.on_company(); };
    observer.stop_requested = [&] { return held.stop_requested(); };
    held.begin();
    UndoRequest request;
    request.backup_directory = join_path(*root, **latest);
    const UndoResult result = undo_merge(request, observer);
    switch (result.end) {
    case UndoEnd::no_journal: held.show(result.error, buttons_ok_warning); break;
    case UndoEnd::declined: break;
    case UndoEnd::nothing_to_undo: held.show(nothing_to_undo_text(result), buttons_ok); break;
    case UndoEnd::undone:
    case UndoEnd::stopped:
        held.show(undo_summary_text(result.report, result.end == UndoEnd::stopped ? RunEnd::stopped : RunEnd::complete),
                  buttons_ok);
        break;
    }
    held.end();
}

void open_records_folder(MainWindow& window)
{
    const Result<Text> root = records_directory();
    if (!root) {
        show_message("记录目录不能用(" + error_text(root.error()) + ")", buttons_ok_warning);
        return;
    }
    ShellExecuteA(window.handle(), "open", root->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
