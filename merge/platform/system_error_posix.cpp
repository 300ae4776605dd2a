// Errors as values, on errno.
#include "merge/platform/system_error.h"

#include <cerrno>
#include <cstring>

// Maps the platform layer's errors onto errno. Every code made here is in std::system_category, so
// system_error(ENOENT) equals a code read from a failed call that set ENOENT. system_error_now()
// puts EIO in place of a zero errno, so a failure never becomes an empty code. Each question about
// an error compares it with one errno value; denied_access() takes two.
std::error_code system_error_now()
{
    return {errno != 0 ? errno : EIO, std::system_category()};
}

std::error_code system_error(int code)
{
    return {code, std::system_category()};
}

Text error_text(const std::error_code& error)
{
    // Codes of another category, such as the tool's own, give that category's message.
    if (error.category() != std::system_category())
        return error.message();
    char buffer[256];
    return strerror_r(error.value(), buffer, sizeof buffer);
}

bool refused_a_link(const std::error_code& error)
{
    return error == system_error(ELOOP);
}

bool found_no_entry(const std::error_code& error)
{
    return error == system_error(ENOENT);
}

bool found_no_directory(const std::error_code& error)
{
    return error == system_error(ENOTDIR);
}

bool ran_out_of_space(const std::error_code& error)
{
    return error == system_error(ENOSPC);
}

std::error_code names_no_entry()
{
    return system_error(EINVAL);
}

bool held_by_another_program(const std::error_code& error)
{
    return error == system_error(EWOULDBLOCK);
}

// On Linux only a refused lease counts, the same test as held_by_another_program().
bool may_be_held_for_a_moment(const std::error_code& error)
{
    return held_by_another_program(error);
}

bool crosses_volumes(const std::error_code& error)
{
    return error == system_error(EXDEV);
}

bool denied_access(const std::error_code& error)
{
    return error == system_error(EACCES) || error == system_error(EPERM);
}
