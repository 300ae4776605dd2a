// Errors as values. A call of the platform layer that can fail gives what the
// system said as a std::error_code in the Result it returns (a Status where
// there is no value). The code is read where the system call failed and
// travels from there; nothing asks the system afterwards what went wrong.
#pragma once

#include "merge/text/text.h"

#include <cassert>
#include <system_error>
#include <utility>

// The error of the system call that failed just now (errno, or GetLastError
// on Windows), in the system's category. A failure the system gave no code
// for is an I/O error, never an empty code that would read as success.
std::error_code system_error_now();

// The system's error of the given code, for a refusal this tool makes of
// itself in the system's terms (a link refused as the system refuses one).
std::error_code system_error(int code);

// What a failure carries is never empty: an error code the system left
// empty is an I/O error, never one that reads as success.
inline std::error_code as_failure(std::error_code error) noexcept
{
    return error ? error : std::make_error_code(std::errc::io_error);
}

// A value, or the error that kept it from being had: the one way a call of
// the platform layer fails, with the system's std::error_code; the engine's
// own steps fail the same way with a Problem, an error in the operator's
// words (merge/engine/problem.h). "Cannot tell" is an error too, never a
// default value that reads as an answer, and an empty error is no reason
// (as_failure()). Reading the value of a failed Result is a programming
// error, caught by an assertion in debug and sanitizer builds: a directory
// that did not open must never read as an empty one. A caller that wants a
// stand-in says so with value_or().
template <typename Value, typename Error = std::error_code>
class [[nodiscard]] Result {
public:
    Result(Value value) : value_(std::move(value)) {}
    Result(Error error) : error_(as_failure(std::move(error))), failed_(true) {}

    explicit operator bool() const noexcept { return !failed_; }
    const Value& operator*() const noexcept { return checked(), value_; }
    Value& operator*() noexcept { return checked(), value_; }
    const Value* operator->() const noexcept { return checked(), &value_; }
    Value* operator->() noexcept { return checked(), &value_; }
    const Error& error() const noexcept { return error_; }

    // The value, or `otherwise` where the call failed.
    Value value_or(Value otherwise) const& { return *this ? value_ : std::move(otherwise); }

    // Whether it worked, and gave `value`.
    friend bool operator==(const Result& result, const Value& value) { return result && *result == value; }
    friend bool operator!=(const Result& result, const Value& value) { return !(result == value); }

private:
    void checked() const noexcept { assert(!failed_ && "the value of a failed Result was read"); }

    Value value_{};
    Error error_{};
    bool failed_ = false;
};

// The result of a call that gives nothing but whether it worked.
template <typename Error>
class [[nodiscard]] Result<void, Error> {
public:
    Result() noexcept = default;  // it worked
    Result(Error error) : error_(as_failure(std::move(error))), failed_(true) {}

    explicit operator bool() const noexcept { return !failed_; }
    const Error& error() const noexcept { return error_; }

private:
    Error error_{};
    bool failed_ = false;
};

using Status = Result<void>;

// The system's description of an error, in the platform's narrow text (ANSI
// on Windows), as the operator reads it.
Text error_text(const std::error_code& error);

// Whether an error refused a link (or another reparse point, or an entry
// whose final path lies elsewhere) instead of following it.
bool refused_a_link(const std::error_code& error);
// Whether an error found no entry under the name.
bool found_no_entry(const std::error_code& error);
// Whether an error found an entry that is no directory where one was wanted.
bool found_no_directory(const std::error_code& error);
// Whether an error refused a copy because it would have used space the file
// system keeps for the system (root's reserve on Linux), or space there is not.
bool ran_out_of_space(const std::error_code& error);
// Whether an error refused a second name (a hard link) because the file and
// the name would lie on different volumes.
bool crosses_volumes(const std::error_code& error);
// Whether an error is the system's refusal of the running account: it may
// not read, write or remove what it tried to (EACCES or EPERM; on Windows
// an access denied).
bool denied_access(const std::error_code& error);
// Whether an error is an open that would have waited for another program
// to let go of the file (a lease on Linux), and was not made.
bool held_by_another_program(const std::error_code& error);
// Whether a replacement's error may come of a file that another program
// holds open for a moment only (another run's look at the name, a backup's
// flush of the file it keeps), so that a later try may go through: a lease
// refused on Linux; on Windows a rename over an open file, which is refused
// as one over a file the run may not touch is.
bool may_be_held_for_a_moment(const std::error_code& error);
// The refusals of a copy that would let someone read what they could not
// read in its source: its owner (the account it is copied for), the members
// of its group, or everybody; and of one where it cannot be told whether
// its owner could (a user with no entry in the user database).
std::error_code unreadable_for_the_account();
std::error_code unreadable_for_the_group();
std::error_code unreadable_for_everybody();
std::error_code owner_unknown_to_the_system();
// The error of a path that names no entry of a directory: a root, or one
// that ends in "." or "..".
std::error_code names_no_entry();
