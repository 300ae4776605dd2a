#include "merge/platform/paths.h"

#include "merge/text/characters.h"

#include <algorithm>
#include <cstring>

namespace {

bool is_separator(char c, PathStyle style)
{
    return c == '/' || (style == PathStyle::windows && c == '\\');
}

// The bytes of the character at `at`: a two-byte character of code page 936
// in a Windows path (its second byte may be 0x5C, the backslash), one byte
// in a POSIX path (no byte of a longer UTF-8 or GBK character is "/").
size_t step(const Text& path, size_t at, PathStyle style)
{
    return style == PathStyle::windows ? character_bytes(path, at, TextEncoding::code_page_936) : 1;
}

// Where the last component starts: after the last separator, found walking
// forward over whole characters.
size_t last_component_start(const Text& path, PathStyle style)
{
    size_t start = 0;
    for (size_t i = 0; i < path.size(); i += step(path, i, style))
        if (step(path, i, style) == 1 && is_separator(path[i], style))
            start = i + 1;
    return start;
}

}  // namespace

// The one Windows directory whose own name ends in a separator.
bool is_drive_root(const Text& path)
{
    return path.size() == 3 && path[1] == ':' && is_separator(path[2], PathStyle::windows);
}

Text typed_directory(const Text& typed, PathStyle style)
{
    if (style == PathStyle::posix)
        return typed;
    Text path = typed.size() >= 2 && typed.front() == '"' && typed.back() == '"' ? typed.substr(1, typed.size() - 2)
                                                                                 : typed;
    // Where the trailing separators start, found walking forward.
    size_t trailing = 0;
    for (size_t i = 0; i < path.size(); i += step(path, i, style))
        if (step(path, i, style) > 1 || !is_separator(path[i], style))
            trailing = i + step(path, i, style);
    if (trailing == 2 && is_drive_root(path.substr(0, 3)))
        trailing = 3;
    path.resize(std::max(trailing, std::min<size_t>(path.size(), 1)));
    return path;
}

Text join_path(const Text& directory, const Text& name, PathStyle style)
{
    if (style == PathStyle::posix)
        return directory + "/" + name;
    return is_drive_root(directory) ? directory + name : directory + "\\" + name;
}

Text last_component(const Text& path, PathStyle style)
{
    return path.substr(last_component_start(path, style));
}

bool is_absolute_path(const Text& path, PathStyle style)
{
    if (style == PathStyle::posix)
        return !path.empty() && path[0] == '/';
    return (path.size() >= 3 && path[1] == ':' && is_separator(path[2], style)) ||
           (path.size() >= 2 && is_separator(path[0], style) && is_separator(path[1], style));
}

Text parent_of(const Text& path, PathStyle style)
{
    if (style == PathStyle::posix) {
        const size_t end = path.find_last_not_of('/');
        if (end == Text::npos)
            return path.empty() ? "." : "/";
        const size_t separator = path.rfind('/', end);
        return separator == Text::npos ? "." : separator == 0 ? "/" : path.substr(0, separator);
    }
    Text parent = path.substr(0, last_component_start(path, style));
    if (parent.empty())
        return ".";
    // The separator before the name goes, except the one of a root ("D:\", "\").
    if (parent.size() > 1 && !is_drive_root(parent) && is_separator(parent.back(), style))
        parent.pop_back();
    return parent;
}

Text without_trailing_separators(const Text& path, PathStyle style)
{
    if (style == PathStyle::windows)
        return typed_directory(path, style);
    const size_t end = path.find_last_not_of('/');
    return end == Text::npos ? path.substr(0, 1) : path.substr(0, end + 1);
}

Text shell_quoted(const Text& path, PathStyle style)
{
    const char* const plain_marks = style == PathStyle::windows ? "_.:\\/-" : "_./:,+=@%-";
    bool plain = !path.empty();
    for (size_t i = 0; i < path.size() && plain; i += step(path, i, style)) {
        const auto c = static_cast<unsigned char>(path[i]);
        plain = c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (c != '\0' && std::strchr(plain_marks, c) != nullptr);
    }
    if (plain)
        return path;
    if (style == PathStyle::windows)
        return '"' + path + '"';
    Text quoted = "'";
    for (const char c : path)
        quoted += c == '\'' ? Text("'\\''") : Text(1, c);
    return quoted + "'";
}
