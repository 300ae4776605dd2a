// The standard streams of qexmerge, as a terminal or as files and pipes.
#pragma once

#include "merge/text/text.h"

#include <optional>
#include <system_error>

enum class Stream { output, error };

bool input_is_terminal();
bool is_terminal(Stream stream);

// Makes a reader that goes away (a pipe closed early) fail the writes instead
// of ending the program; see output_closed().
void prepare_streams();

// Writes a text of the platform's encoding, each "\n" as the platform's line
// end. A Windows console shows it in its own code page. Once a write to the
// standard output has failed, nothing more is written there; once one to the
// standard error has, nothing more is written to either.
void write_text(Stream stream, const Text& text);

// Whether a write has failed: the standard output or error has been closed,
// or the file it goes to is full.
bool output_closed();

// Writes out what the standard output holds back; false when it, or any
// write before, failed. A summary is only shown once this says so.
bool finish_output();

// Why the standard output took no more, where the standard error still
// takes text to say so; nothing otherwise.
std::optional<std::error_code> output_lost_with_error_left();

// A line of standard input without its line end; nothing at the end of input.
std::optional<Text> read_line();

// Clears a terminal line that holds `columns` columns of text, and puts the
// cursor at its start.
void erase_line(Stream stream, size_t columns);

// From now on the first interrupt (Ctrl-C or Ctrl-Break, a request to
// terminate, the terminal or console closing) only sets what interrupted()
// reports, so that the run can stop between files; a second one ends the
// program at once.
void catch_interrupts();
bool interrupted();
