// Drives the real qex.exe.
#include "driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

bool wait_until(const std::function<bool()>& condition, DWORD timeout_ms)
{
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (GetTickCount64() < deadline) {
        if (condition())
            return true;
        Sleep(5);
    }
    return condition();
}

Text text_of(HWND window)
{
    char text[4096] = "";
    SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

Text class_of(HWND window)
{
    char name[256] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

HWND focus_of(HWND window)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus : nullptr;
}

namespace {

INPUT key_input(WORD virtual_key, bool up)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtual_key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

INPUT mouse_input(DWORD flags, LONG x = 0, LONG y = 0)
{
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = x;
    input.mi.dy = y;
    input.mi.dwFlags = flags;
    return input;
}

}  // namespace

void press_key(WORD virtual_key, bool shift)
{
    std::vector<INPUT> inputs;
    if (shift)
        inputs.push_back(key_input(VK_SHIFT, false));
    inputs.push_back(key_input(virtual_key, false));
    inputs.push_back(key_input(virtual_key, true));
    if (shift)
        inputs.push_back(key_input(VK_SHIFT, true));
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

bool choose_from_system_menu(HWND window, char letter)
{
    SetForegroundWindow(window);
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    const auto menu_is_open = [&] {
        HWND menu = nullptr;
        while ((menu = FindWindowExA(nullptr, menu, "#32768", nullptr))) {
            DWORD owner = 0;
            GetWindowThreadProcessId(menu, &owner);
            if (owner == process_id && IsWindowVisible(menu))
                return true;
        }
        return false;
    };
    // Alt+Space reaches a window as this system command, which opens the
    // menu from the keyboard; Wine's X11 driver does not turn Alt+Space
    // typed through SendInput into it, so the command is sent as it would be.
    PostMessageA(window, WM_SYSCOMMAND, SC_KEYMENU, ' ');
    if (!wait_until(menu_is_open, 5000))
        return false;
    press_key(static_cast<WORD>(letter));
    return wait_until([&] { return !menu_is_open(); }, 5000);
}

void click_at_centre_of(HWND window)
{
    RECT area;
    GetWindowRect(window, &area);
    const LONG x = (area.left + area.right) / 2 * 65536 / GetSystemMetrics(SM_CXSCREEN);
    const LONG y = (area.top + area.bottom) / 2 * 65536 / GetSystemMetrics(SM_CYSCREEN);
    INPUT inputs[] = {mouse_input(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x, y),
                      mouse_input(MOUSEEVENTF_LEFTDOWN), mouse_input(MOUSEEVENTF_LEFTUP)};
    SendInput(3, inputs, sizeof(INPUT));
}

namespace {

struct BoxSearch {
    DWORD process_id;
    HWND found;
};

BOOL CALLBACK find_box(HWND window, LPARAM data)
{
    auto& search = *reinterpret_cast<BoxSearch*>(data);
    DWORD owner_process = 0;
    GetWindowThreadProcessId(window, &owner_process);
    if (owner_process == search.process_id && class_of(window) == "#32770" && IsWindowVisible(window)) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

bool click_until(HWND window, const std::function<bool()>& done)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        click_at_centre_of(window);
        if (wait_until(done, 1500))
            return true;
    }
    return false;
}

MessageBoxView message_box_of(DWORD process_id)
{
    BoxSearch search{process_id, nullptr};
    EnumWindows(find_box, reinterpret_cast<LPARAM>(&search));

    MessageBoxView box;
    if (!search.found)
        return box;
    box.handle = search.found;
    box.caption = text_of(search.found);
    box.owner = GetWindow(search.found, GW_OWNER);
    for (HWND child = GetWindow(search.found, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child))
            continue;
        const Text kind = class_of(child);
        if (kind == "Button")
            box.buttons.push_back(GetDlgCtrlID(child));
        else if (kind == "Static" && !text_of(child).empty())
            box.text = text_of(child);
    }
    std::sort(box.buttons.begin(), box.buttons.end());
    return box;
}

void press_box_button(const MessageBoxView& box, int id)
{
    PostMessageA(box.handle, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box.handle, id)));
}

RunningQex::RunningQex(const Text& executable, const Text& working_directory, const Text& arguments)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    Text command_line = "\"" + executable + "\"" + (arguments.empty() ? "" : " " + arguments);
    if (!CreateProcessA(executable.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        working_directory.empty() ? nullptr : working_directory.c_str(), &startup, &process_)) {
        ADD_FAILURE() << "cannot start " << executable;
        return;
    }
    WaitForInputIdle(process_.hProcess, 15000);
    const DWORD process_id = process_.dwProcessId;
    const bool found = wait_until([&] {
        HWND window = nullptr;
        while ((window = FindWindowExA(nullptr, window, "QexMainWindow", nullptr))) {
            DWORD owner_process = 0;
            GetWindowThreadProcessId(window, &owner_process);
            if (owner_process == process_id && IsWindowVisible(window)) {
                main_window_ = window;
                return true;
            }
        }
        return false;
    });
    if (!found)
        ADD_FAILURE() << "no main window appeared";
    else
        SetForegroundWindow(main_window_);
}

RunningQex::~RunningQex()
{
    if (!process_.hProcess)
        return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(process_.hProcess, 99);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

void RunningQex::type(int id, const Text& text) const
{
    SendMessageA(control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

MessageBoxView RunningQex::click_for_box(int id) const
{
    if (!click_until(control(id), [&] { return message_box_of(process_id()).handle != nullptr; }))
        ADD_FAILURE() << "no message box appeared after clicking " << id;
    return message_box_of(process_id());
}

MessageBoxView RunningQex::wait_for_box_after(const MessageBoxView& previous, DWORD timeout_ms) const
{
    MessageBoxView box;
    if (!wait_until(
            [&] {
                box = message_box_of(process_id());
                return box.handle && box.handle != previous.handle;
            },
            timeout_ms))
        ADD_FAILURE() << "no further message box appeared";
    return box;
}

MessageBoxView RunningQex::wait_for_box() const
{
    MessageBoxView box;
    if (!wait_until([&] { return (box = message_box_of(process_id())).handle != nullptr; }))
        ADD_FAILURE() << "no message box appeared";
    return box;
}

int RunningQex::exit_code()
{
    if (WaitForSingleObject(process_.hProcess, 15000) != WAIT_OBJECT_0)
        return -2;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<int>(code);
}

Text qex_executable()
{
    const char* path = std::getenv("QEX_EXE");
    return path ? path : "qex.exe";
}
