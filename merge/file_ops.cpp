// The parts of the file-system operations that every platform shares.
#include "merge/file_ops.h"

#include "merge/merge_rules.h"

// Stages the whole copy under `temporary` in `to` before giving it `name`; a staging that fails
// gives CopyResult::failed and leaves the destination untouched.
CopyResult copy_file_by_way_of(const Directory& from, const Text& name, const Directory& to,
                               const Text& temporary, bool replace)
{
    StagedCopy copy = stage_copy(from, name, to, temporary);
    return copy ? place_copy(copy, to, name, replace) : CopyResult::failed;
}

// Keeps only single-byte ASCII characters and lowers A to Z, dropping every other character, so
// "Mod_A.txt" gives "mod_a.txt".
Text ascii_folded(const Text& name)
{
    Text folded;
    for (size_t i = 0; i < name.size(); i += character_bytes(name, i)) {
        const auto code = static_cast<unsigned char>(name[i]);
        if (character_bytes(name, i) == 1 && code < 0x80)
            folded += static_cast<char>(code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code);
    }
    return folded;
}

// Escapes tab, newline, carriage return, backslash and other control bytes so a name prints on one
// line; byte 0x1B becomes "\x1B".
Text printable_name(const Text& name)
{
    static const char hex[] = "0123456789ABCDEF";
    Text out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const size_t length = character_bytes(name, i);
        // Multi-byte characters are copied whole, so none of their bytes is escaped.
        if (length > 1) {
            out.append(name, i, length);
            i += length;
            continue;
        }
        const char c = name[i++];
        const auto code = static_cast<unsigned char>(c);
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (code < 0x20 || code == 0x7F) {
                out += "\\x";
                out += hex[code >> 4];
                out += hex[code & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out;
}
