// What must hold of every reader of outside text, whatever bytes it is given.
// Each check takes one input as libFuzzer hands it over; the fuzz targets run
// them on generated inputs, and the ordinary suite replays every input that
// once found a fault.
#pragma once

#include <cstddef>
#include <cstdint>

// Reports a property that does not hold: the fuzz targets abort, so that
// libFuzzer keeps the input; the replay records a test failure.
[[noreturn]] void property_failed(const char* what);

// The journal reader: a journal that reads back writes again byte for byte
// (so damage anywhere but in a last line cut short is refused whole), and a
// journal written from changes reads back to the same changes, however it is
// cut short after its header.
void check_journal(const uint8_t* data, size_t size);

// The command line: whatever the arguments, one reading, and a message that
// holds no control byte.
void check_command_line(const uint8_t* data, size_t size);

// Time texts: every text reads as some time in range, and "newer" orders
// texts consistently: never both ways, never a text newer than itself, and
// transitively.
void check_time_texts(const uint8_t* data, size_t size);

// Escaping for the terminal, in UTF-8 and in code page 936: no control byte
// comes out (in UTF-8 nothing but valid characters, no C1 control among
// them), and the escaped text gives back the original bytes.
void check_printable(const uint8_t* data, size_t size);

// Name lengths in code page 936: ASCII counts its bytes, each of the common
// Chinese characters two, and a name takes part in a merge by those rules.
void check_name_length(const uint8_t* data, size_t size);
