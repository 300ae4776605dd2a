// Errors as values. A call of the platform layer that can fail gives what the
// system said as a std::error_code, with its result: in the Status it
// returns, in the CopyResult, or held by the Directory or StagedCopy that it
// could not make. The code is read where the system call failed and travels
// from there; nothing asks the system afterwards what went wrong.
#pragma once

#include "merge/text/text.h"

#include <system_error>

// The error of the system call that failed just now (errno, or GetLastError
// on Windows), in the system's category. A failure the system gave no code
// for is an I/O error, never an empty code that would read as success.
std::error_code system_error_now();

// The system's error of the given code, for a refusal this tool makes of
// itself in the system's terms (a link refused as the system refuses one).
std::error_code system_error(int code);

// The result of a call that gives nothing but whether it worked.
class [[nodiscard]] Status {
public:
    Status() noexcept = default;  // it worked
    Status(std::error_code error) noexcept : error_(error) {}

    explicit operator bool() const noexcept { return !error_; }
    const std::error_code& error() const noexcept { return error_; }

private:
    std::error_code error_;
};

// The system's description of an error, in the platform's narrow text (ANSI
// on Windows), as the operator reads it.
Text error_text(const std::error_code& error);

// Whether an error refused a link (or another reparse point, or an entry
// whose final path lies elsewhere) instead of following it.
bool refused_a_link(const std::error_code& error);
// Whether an error found no entry under the name.
bool found_no_entry(const std::error_code& error);
// Whether an error refused a copy because it would have used space the file
// system keeps for the system (root's reserve on Linux), or space there is not.
bool ran_out_of_space(const std::error_code& error);
// The error of a path that names no entry of a directory: a root, or one
// that ends in "." or "..".
std::error_code names_no_entry();
