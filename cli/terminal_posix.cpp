// The standard streams on POSIX systems.
#include "cli/terminal.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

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

void write_text(Stream stream, const Text& text)
{
    FILE* file = file_of(stream);
    std::fwrite(text.data(), 1, text.size(), file);
    if (stream == Stream::error)
        std::fflush(file);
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
