// The standard streams on POSIX systems.
#include "cli/terminal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Lock-free, so that a signal handler may set it.
std::atomic<bool> interrupt_seen{false};
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> output_gone{false};  // either stream
std::atomic<bool> error_gone{false};   // the standard error: nothing more is written anywhere
std::error_code output_error;           // why the standard output went

void note_interrupt(int)
{
    interrupt_seen = true;
}

FILE* file_of(Stream stream)
{
    return stream == Stream::output ? stdout : stderr;
}

}  // namespace

bool input_is_terminal()
{
    return isatty(STDIN_FILENO) != 0;
}

bool is_terminal(Stream stream)
{
    return isatty(fileno(file_of(stream))) != 0;
}

void prepare_streams()
{
    signal(SIGPIPE, SIG_IGN);
}

// Notes a failed write to `stream`, and why.
void lose(Stream stream)
{
    if (stream == Stream::error)
        error_gone = true;
    else if (!output_gone)
        output_error = std::error_code(errno != 0 ? errno : EIO, std::system_category());
    output_gone = true;
}

void write_text(Stream stream, const Text& text)
{
    if (error_gone || (stream == Stream::output && output_gone))
        return;
    FILE* file = file_of(stream);
    std::fwrite(text.data(), 1, text.size(), file);
    if (stream == Stream::error)
        std::fflush(file);
    if (std::ferror(file))
        lose(stream);
}

bool output_closed()
{
    return output_gone;
}

bool finish_output()
{
    if (!output_gone && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        lose(Stream::output);
    return !output_gone;
}

std::optional<std::error_code> output_lost_with_error_left()
{
    if (!output_gone || error_gone)
        return std::nullopt;
    return output_error;
}

std::optional<Text> read_line()
{
    std::fflush(stdout);
    Text line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    return line;
}

void erase_line(Stream stream, size_t /*columns*/)
{
    write_text(stream, "\r\033[K");
}

void catch_interrupts()
{
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    action.sa_flags = SA_RESETHAND | SA_RESTART;  // the second signal takes its usual course
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);  // the terminal closed
}

bool interrupted()
{
    return interrupt_seen;
}
