// Errors as values, on GetLastError.
#include "merge/platform/system_error.h"

#include "merge/platform/win32_directory.h"

#include <windows.h>

// Maps the platform layer's errors onto GetLastError codes, all in std::system_category, so
// system_error() with a Win32 constant equals a code read after the same failure.
// system_error_now() puts ERROR_GEN_FAILURE in place of ERROR_SUCCESS, so a failure never reads as
// success. found_no_entry() accepts path-not-found as well as file-not-found, and other questions
// accept one or two codes.
std::error_code system_error_now()
{
    const DWORD error = GetLastError();
    return {static_cast<int>(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE), std::system_category()};
}

std::error_code system_error(int code)
{
    return {code, std::system_category()};
}

Text error_text(const std::error_code& error)
{
    if (error.category() != std::system_category())
        return error.message();
    const auto code = static_cast<DWORD>(error.value());
    char* message = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its pointer
    // through &message, hence the cast and the LocalFree after; language 0 lets the system choose.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
    Text text = length ? Text(message, length) : "error " + std::to_string(code);
    LocalFree(message);
    // System messages end in a line break and may end in a space; trimming them lets the text sit
    // inside the operator's own line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

bool refused_a_link(const std::error_code& error)
{
    return error == system_error(link_refused);
}

bool found_no_entry(const std::error_code& error)
{
    return error == system_error(ERROR_FILE_NOT_FOUND) || error == system_error(ERROR_PATH_NOT_FOUND);
}

bool found_no_directory(const std::error_code& error)
{
    return error == system_error(ERROR_DIRECTORY);
}

bool ran_out_of_space(const std::error_code& error)
{
    return error == system_error(ERROR_DISK_FULL) || error == system_error(ERROR_HANDLE_DISK_FULL);
}

std::error_code names_no_entry()
{
    return system_error(ERROR_INVALID_NAME);
}

bool held_by_another_program(const std::error_code& error)
{
    return error == system_error(ERROR_SHARING_VIOLATION) || error == system_error(ERROR_LOCK_VIOLATION);
}

bool may_be_held_for_a_moment(const std::error_code& error)
{
    // ERROR_ACCESS_DENIED counts because Windows refuses a rename over an open file with it, the
    // same code as a lasting refusal.
    return error == system_error(ERROR_ACCESS_DENIED) || error == system_error(ERROR_SHARING_VIOLATION);
}

bool crosses_volumes(const std::error_code& error)
{
    return error == system_error(ERROR_NOT_SAME_DEVICE);
}

bool denied_access(const std::error_code& error)
{
    return error == system_error(ERROR_ACCESS_DENIED);
}
