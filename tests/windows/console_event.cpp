// Stands in for an operator at a Windows console: starts a program on this
// console and, once the program has begun to merge (the main directory's work
// directory appears), sends the console event named on the command line:
// "break" (Ctrl-Break) or "close" (the console window's close button). Writes
// the program's exit code to a file, since a closed console takes this
// program's output and exit code with it.
// Usage: console_event.exe break|close WORK_DIRECTORY EXIT_CODE_FILE PROGRAM [ARGUMENT...]
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

HANDLE result_written = nullptr;

// This program is on the console too: it lets a break pass, and when the
// console closes it holds on until the program's exit code is written.
BOOL WINAPI stay(DWORD event)
{
    if (event == CTRL_CLOSE_EVENT)
        WaitForSingleObject(result_written, INFINITE);
    return TRUE;
}

std::string quoted(const char* argument)
{
    std::string text = "\"";
    for (const char* c = argument; *c; ++c) {
        if (*c == '"')
            text += '\\';
        text += *c;
    }
    return text + "\"";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || (std::strcmp(argv[1], "break") != 0 && std::strcmp(argv[1], "close") != 0)) {
        std::fprintf(stderr, "usage: console_event break|close WORK_DIRECTORY EXIT_CODE_FILE PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const bool closing = std::strcmp(argv[1], "close") == 0;
    result_written = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(stay, TRUE);

    std::string command_line;
    for (int i = 4; i < argc; ++i)
        command_line += (i > 4 ? " " : "") + quoted(argv[i]);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // A group of its own, as Ctrl-Break is sent to a process group.
    if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr,
                        nullptr, &startup, &started)) {
        std::fprintf(stderr, "console_event: cannot start %s (%lu)\n", argv[4], GetLastError());
        return 2;
    }
    while (GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES &&
           WaitForSingleObject(started.hProcess, 10) == WAIT_TIMEOUT) {
    }
    Sleep(300);
    if (closing) {
        const HWND console = GetConsoleWindow();
        if (!console) {
            std::fprintf(stderr, "console_event: this console has no window to close\n");
            return 2;
        }
        PostMessageW(console, WM_CLOSE, 0, 0);
    } else {
        if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, started.dwProcessId)) {
            // Wine 8 sends no console events on a program's behalf.
            std::fprintf(stderr, "console_event: the system did not send Ctrl-Break (%lu)\n", GetLastError());
            TerminateProcess(started.hProcess, 1);
            if (FILE* out = std::fopen(argv[3], "w")) {
                std::fprintf(out, "unsent\n");
                std::fclose(out);
            }
            return 4;
        }
    }
    WaitForSingleObject(started.hProcess, 300000);
    DWORD code = 0;
    GetExitCodeProcess(started.hProcess, &code);
    if (FILE* out = std::fopen(argv[3], "w")) {
        std::fprintf(out, "%lu\n", code);
        std::fclose(out);
    }
    SetEvent(result_written);
    return static_cast<int>(code);
}
