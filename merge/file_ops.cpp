// The parts of the file-system operations that every platform shares.
#include "merge/file_ops.h"

#include "merge/merge_rules.h"

#include <fstream>
#include <sstream>

Text next_file_name(const Text& pattern, ListingCursor& cursor)
{
    return next_name(pattern, cursor, false);
}

Text next_entry_name(const Text& pattern, ListingCursor& cursor)
{
    return next_name(pattern, cursor, true);
}

CopyResult copy_file_by_way_of(const Text& source, const Text& temporary, const Text& destination, bool replace)
{
    StagedCopy copy = stage_copy(source, temporary);
    return copy ? place_copy(copy, destination, replace) : CopyResult::failed;
}

bool copy_file(const Text& source, const Text& destination)
{
    return copy_file_by_way_of(source, temporary_copy_path(destination), destination, true) == CopyResult::copied;
}

Text temporary_copy_path(const Text& destination)
{
    Text path = destination + ".qex-tmp";
    if (is_merge_name(last_component(path)))
        path += '~';
    return path;
}

std::optional<Text> read_whole_file(const Text& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad())
        return std::nullopt;
    return content.str();
}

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

Text printable_name(const Text& name)
{
    static const char hex[] = "0123456789ABCDEF";
    Text out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const size_t length = character_bytes(name, i);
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
