// Walking a text by whole characters, and showing or storing a text on one
// line: the character and escaping rules that every part of the tool shares.
#pragma once

#include "merge/text/text.h"

#include <cstddef>
#include <optional>

// The encodings that names are shown in: code page 936 on Windows, UTF-8
// elsewhere (the locale's encoding in practice, even under the C locale).
enum class TextEncoding { utf8, code_page_936 };
#ifdef _WIN32
inline constexpr TextEncoding platform_encoding = TextEncoding::code_page_936;
#else
inline constexpr TextEncoding platform_encoding = TextEncoding::utf8;
#endif

// character_bytes() for a byte at or above 0x80.
size_t non_ascii_character_bytes(const Text& text, size_t at, TextEncoding encoding);

// How many bytes the character at `at` takes when it is a whole, valid
// character of more than one byte in the encoding (a two-byte character of
// code page 936 may have an ASCII-looking second byte); otherwise one.
inline size_t character_bytes(const Text& text, size_t at, TextEncoding encoding = platform_encoding)
{
    // An ASCII byte begins no longer character in either encoding; names are
    // mostly ASCII, and every name is walked a few times.
    if (static_cast<unsigned char>(text[at]) < 0x80)
        return 1;
    return non_ascii_character_bytes(text, at, encoding);
}

// The name's ASCII characters in order, letters in lower case: what the
// Windows and the Linux form of one name have in common, whatever the
// encoding of its other characters.
Text ascii_folded(const Text& name);

// A text as one field of a line: a backslash doubled, and a tab, a line feed
// and a carriage return as \t, \n and \r; every other byte as it is.
Text line_escaped(const Text& text);
// The text that line_escaped() gave `escaped`; nothing when it is no such
// text (a backslash at the end, or before a byte that begins no escape).
std::optional<Text> line_unescaped(const Text& escaped);

// A name or path as one line of text shows it, never a control character on
// a terminal: a backslash doubled, a tab, a line feed and a carriage return
// as \t, \n and \r, and every other control character (C1 ones of UTF-8
// too) and every byte that is not part of a valid character as \xHH.
// Characters of more than one byte stay whole, so a name of any Chinese
// characters reads as it is; and no two texts are shown alike.
Text printable_name(const Text& name, TextEncoding encoding = platform_encoding);

// A name or path as printable_name() shows it, but with a backslash as it
// is, so that a Windows path reads as it is typed: for reading, where two
// texts may then read alike.
Text readable_text(const Text& name, TextEncoding encoding = platform_encoding);

