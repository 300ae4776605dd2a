// The standard streams of a Windows console program, on kernel32.
#include "cli/terminal.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace {

std::atomic<bool> interrupt_seen{false};
bool output_gone = false;  // either stream
bool error_gone = false;   // the standard error: nothing more is written anywhere
DWORD output_error = 0;    // why the standard output went

// Runs on a thread of its own. The first Ctrl-C or Ctrl-Break is noted; for
// the second, the default handler ends the program. A console that closes
// (its window, the user's logoff, the system's shutdown) ends the program
// once this returns, so that is noted and the thread waits here: the run
// stops between files, clears the work directory and ends the program itself,
// unless Windows stops waiting first (about five seconds for a closed window).
BOOL WINAPI note_interrupt(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return interrupt_seen.exchange(true) ? FALSE : TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        interrupt_seen = true;
        Sleep(INFINITE);
        return TRUE;
    default: return FALSE;
    }
}

HANDLE handle_of(Stream stream)
{
    return GetStdHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool is_console(HANDLE handle)
{
    DWORD mode;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::wstring wide_of(const Text& text)
{
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// The ANSI text in the console's output code page, for a console program's
// output that goes to a file or pipe.
Text in_console_code_page(const Text& text)
{
    const UINT code_page = GetConsoleOutputCP();
    if (code_page == 0 || code_page == GetACP())
        return text;
    const std::wstring wide = wide_of(text);
    const int length =
        WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    Text converted(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), converted.data(), length, nullptr,
                        nullptr);
    return converted;
}

}  // namespace

bool input_is_terminal()
{
    return is_console(GetStdHandle(STD_INPUT_HANDLE));
}

bool is_terminal(Stream stream)
{
    return is_console(handle_of(stream));
}

void prepare_streams()
{
    // A write to a pipe whose reader has gone fails with ERROR_NO_DATA.
}

void write_text(Stream stream, const Text& text)
{
    if (error_gone || (stream == Stream::output && output_gone))
        return;
    Text lines;
    lines.reserve(text.size() + 16);
    for (const char c : text) {
        if (c == '\n')
            lines += '\r';
        lines += c;
    }
    const HANDLE handle = handle_of(stream);
    DWORD written;
    bool sent = false;
    if (is_console(handle)) {
        const std::wstring wide = wide_of(lines);
        sent = WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        const Text bytes = in_console_code_page(lines);
        sent = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    // No standard stream at all (a program started without one) is no reader that went away.
    if (!sent && handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        if (stream == Stream::error)
            error_gone = true;
        else if (!output_gone)
            output_error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
        output_gone = true;
    }
}

bool output_closed()
{
    return output_gone;
}

bool finish_output()
{
    return !output_gone;  // every write went straight to its handle
}

std::optional<std::error_code> output_lost_with_error_left()
{
    if (!output_gone || error_gone)
        return std::nullopt;
    return std::error_code(static_cast<int>(output_error), std::system_category());
}

std::optional<Text> read_line()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    Text line;
    for (;;) {
        char c;
        DWORD read = 0;
        if (!ReadFile(input, &c, 1, &read, nullptr) || read == 0)
            return line.empty() ? std::nullopt : std::optional<Text>(line);
        if (c == '\n')
            break;
        if (c != '\r')
            line += c;
    }
    return line;
}

void erase_line(Stream stream, size_t columns)
{
    write_text(stream, "\r" + Text(columns, ' ') + "\r");
}

void catch_interrupts()
{
    SetConsoleCtrlHandler(note_interrupt, TRUE);
}

bool interrupted()
{
    return interrupt_seen;
}
