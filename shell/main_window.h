// The main window: two captioned edit boxes for the main and the secondary
// directory, two example hints, a red notice, and the button 合并.
#pragma once

#include "merge/text/text.h"
#include "shell/merge_command.h"

#include <windows.h>

#include <array>
#include <functional>

// The eight controls in window-data order: stacking order from the top.
// They are created in the reverse order.
enum class ControlName { 标签5, 按钮1, 标签3, 编辑框2, 标签4, 标签2, 编辑框1, 标签1 };
constexpr size_t control_count = 8;

// The window's own title.
extern const char main_window_title[];

// The items the window adds to its system menu (the icon at the title's
// left, or Alt+Space), after a separator.
namespace system_menu_texts {
extern const char undo_last_merge[];   // 撤销上一次合并
extern const char open_records[];      // 打开合并记录
extern const char keep_records[];      // 合并时保留撤销记录, with a check mark
}  // namespace system_menu_texts

class MainWindow;

// What the window's system menu items do, on the window's thread.
struct SystemMenuCommands {
    std::function<void(MainWindow&)> undo_last_merge;
    std::function<void(MainWindow&)> open_records;
};

class MainWindow {
public:
    static constexpr int width = 621;
    static constexpr int height = 246;

    // The click of 按钮1 goes to `on_merge_click`, and the system menu's own
    // items to `commands`, on the window's thread.
    explicit MainWindow(std::function<void(MainWindow&)> on_merge_click, SystemMenuCommands commands = {});
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the window and its controls and shows it, centred on the
    // primary screen with the focus in 编辑框1. False when the window or a
    // control cannot be created.
    bool load_main_window();

    HWND handle() const { return window_; }
    HWND control(ControlName name) const { return controls_[static_cast<size_t>(name)]; }

    // The current text of an edit box, exactly as the system gives it.
    Text read_control_text(Control control) const;

    // Looks at a key before the focused control does: Tab and Shift+Tab move
    // the focus, Esc closes the window. True when the key was used up.
    bool handle_key(const MSG& message);

    // While the window is busy, a request to close it is only noted; the
    // work that keeps it busy asks close_requested() and ends early.
    void set_busy(bool busy) { busy_ = busy; }
    bool close_requested() const { return close_requested_; }

    // Whether a merge from this window keeps a record that can be undone:
    // the system menu's check mark, on when the window opens.
    bool keeps_records() const { return keeps_records_; }

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT handle_message(UINT message, WPARAM w, LPARAM l);

    bool create_controls();
    void on_paint();
    void on_set_focus();
    void on_activate(WPARAM state);
    void on_command(WPARAM w, LPARAM l);
    void on_close();
    // A command of the system menu; false when it is none of the window's own.
    bool on_system_command(WPARAM w);
    void add_system_menu_items();
    void move_focus(bool forward);

    std::function<void(MainWindow&)> on_merge_click_;
    SystemMenuCommands commands_;
    bool keeps_records_ = true;
    HWND window_ = nullptr;
    std::array<HWND, control_count> controls_{};
    HWND remembered_focus_ = nullptr;
    // The click is held back while the window is being built.
    bool events_enabled_ = false;
    bool busy_ = false;
    bool close_requested_ = false;
};
