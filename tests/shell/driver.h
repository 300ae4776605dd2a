// Drives the real qex.exe as an operator would: starts it, finds its windows,
// types and clicks through real input, and answers its message boxes.
#pragma once

#include "merge/text/text.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Waits until `condition` holds, polling; false if it never did in time.
bool wait_until(const std::function<bool()>& condition, DWORD timeout_ms = 15000);

// The text of a window, fetched through WM_GETTEXT.
Text text_of(HWND window);
Text class_of(HWND window);

// The window that has the keyboard focus on `window`'s thread.
HWND focus_of(HWND window);

// Keys and clicks through SendInput, as from the keyboard and mouse.
void press_key(WORD virtual_key, bool shift = false);
// Opens the system menu of `window` as Alt+Space does, and chooses the item
// whose underlined letter is `letter`, as an operator does (another process
// may not read that menu under Wine, so its items are chosen by their keys).
// False when no menu opened.
bool choose_from_system_menu(HWND window, char letter);
void click_at_centre_of(HWND window);
// Clicks `window` until `done` holds: a window just shown may miss the first
// click while the display maps it. A second click cannot land twice, since a
// message box disables the window it answers for.
bool click_until(HWND window, const std::function<bool()>& done);

// A message box of a process: its text, caption, visible buttons and owner.
struct MessageBoxView {
    HWND handle = nullptr;
    Text text;
    Text caption;
    std::vector<int> buttons;  // the identifiers of its visible buttons, ascending
    HWND owner = nullptr;
};

// The message box that process `process_id` shows, if any.
MessageBoxView message_box_of(DWORD process_id);
// Ends the box as if its button `id` (IDOK, IDYES, IDNO...) was pressed.
void press_box_button(const MessageBoxView& box, int id);

// One running qex.exe, killed if a test leaves it running.
class RunningQex {
public:
    // Starts `executable` in `working_directory` with `arguments`, and waits
    // for its main window.
    RunningQex(const Text& executable, const Text& working_directory = {}, const Text& arguments = {});
    ~RunningQex();
    RunningQex(const RunningQex&) = delete;
    RunningQex& operator=(const RunningQex&) = delete;

    HWND main_window() const { return main_window_; }
    DWORD process_id() const { return process_.dwProcessId; }
    // The control with identifier `id`.
    HWND control(int id) const { return GetDlgItem(main_window_, id); }

    // Types `text` into control `id` (WM_SETTEXT), as the operator's typing leaves it.
    void type(int id, const Text& text) const;
    // Clicks control `id` until a message box appears, and gives the box.
    MessageBoxView click_for_box(int id) const;
    // Waits for a message box, which must appear, and gives it.
    MessageBoxView wait_for_box() const;
    // Waits for a message box other than `previous` (which is closing), and gives it.
    MessageBoxView wait_for_box_after(const MessageBoxView& previous, DWORD timeout_ms = 15000) const;
    // Waits for the process to end and gives its exit code, or -2 if it did not end.
    int exit_code();

private:
    PROCESS_INFORMATION process_{};
    HWND main_window_ = nullptr;
};

// The path of the qex.exe under test.
Text qex_executable();
