// Walking a text by whole characters, and the escapes that show or store a
// text on one line.
#include "merge/text/characters.h"

#include <algorithm>

Text ascii_folded(const Text& name)
{
    Text folded;
    folded.reserve(name.size());
    for (size_t i = 0; i < name.size(); i += character_bytes(name, i)) {
        const auto code = static_cast<unsigned char>(name[i]);
        if (character_bytes(name, i) == 1 && code < 0x80)
            folded += static_cast<char>(code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code);
    }
    return folded;
}

namespace {

bool is_between(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

// The length of the valid UTF-8 character at `at`, or 0: no overlong form,
// no surrogate, nothing above U+10FFFF.
size_t utf8_character_bytes(const Text& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const size_t left = text.size() - at;
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (is_between(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (is_between(lead, 0xE0, 0xEF)) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (is_between(lead, 0xF0, 0xF4)) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || left < length || !is_between(byte(1), low, high))
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (!is_between(byte(i), 0x80, 0xBF))
            return 0;
    return length;
}

}  // namespace

size_t non_ascii_character_bytes(const Text& text, size_t at, TextEncoding encoding)
{
    if (encoding == TextEncoding::utf8)
        return std::max<size_t>(utf8_character_bytes(text, at), 1);
    // A lead byte of code page 936 and a trail byte after it.
    const bool two_bytes = at + 1 < text.size() && is_between(static_cast<unsigned char>(text[at]), 0x81, 0xFE) &&
                           is_between(static_cast<unsigned char>(text[at + 1]), 0x40, 0xFE) && text[at + 1] != 0x7F;
    return two_bytes ? 2 : 1;
}

namespace {

// The two-character escapes of the bytes that would end a field or a line,
// and of the backslash that begins an escape; nothing for any other byte.
const char* named_escape(char c)
{
    switch (c) {
    case '\\': return "\\\\";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    default: return nullptr;
    }
}

}  // namespace

Text line_escaped(const Text& text)
{
    Text out;
    out.reserve(text.size());
    for (const char c : text) {
        if (const char* escape = named_escape(c))
            out += escape;
        else
            out += c;
    }
    return out;
}

std::optional<Text> line_unescaped(const Text& escaped)
{
    Text out;
    out.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            out += escaped[i];
            continue;
        }
        if (++i == escaped.size())
            return std::nullopt;
        switch (escaped[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

namespace {

Text shown_on_one_line(const Text& name, TextEncoding encoding, bool backslash_escaped)
{
    static const char hex[] = "0123456789ABCDEF";
    const auto escape = [&](Text& out, unsigned char code) {
        out += "\\x";
        out += hex[code >> 4];
        out += hex[code & 0xF];
    };
    Text out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const size_t length = character_bytes(name, i, encoding);
        const auto code = static_cast<unsigned char>(name[i]);
        if (length > 1) {
            // U+0080 to U+009F, the C1 controls, which a terminal obeys as ESC sequences.
            const bool c1_control = encoding == TextEncoding::utf8 && code == 0xC2 &&
                                    static_cast<unsigned char>(name[i + 1]) < 0xA0;
            if (c1_control) {
                escape(out, code);
                escape(out, static_cast<unsigned char>(name[i + 1]));
            } else {
                out.append(name, i, length);
            }
            i += length;
            continue;
        }
        ++i;
        if (code == '\\' && !backslash_escaped)
            out += '\\';
        else if (const char* named = named_escape(static_cast<char>(code)))
            out += named;
        else if (code < 0x20 || code >= 0x7F)
            escape(out, code);
        else
            out += static_cast<char>(code);
    }
    return out;
}

}  // namespace

Text printable_name(const Text& name, TextEncoding encoding)
{
    return shown_on_one_line(name, encoding, true);
}

Text readable_text(const Text& name, TextEncoding encoding)
{
    return shown_on_one_line(name, encoding, false);
}
