// The parts of the file-system operations that every platform shares.
#include "merge/file_ops.h"

#include "merge/merge_rules.h"

namespace {

// The byte length of a path's last component. A trail byte of code page 936
// can be 0x5C, the backslash, so the walk steps over two-byte characters
// instead of searching backwards for a separator.
size_t last_component_length(const Text& path)
{
    size_t start = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        const auto byte = static_cast<unsigned char>(path[i]);
        if (byte >= 0x81 && byte <= 0xFE && i + 1 < path.size())
            ++i;
        else if (byte == '\\' || byte == '/')
            start = i + 1;
    }
    return path.size() - start;
}

}  // namespace

bool copy_file(const Text& source, const Text& destination)
{
    return copy_file_by_way_of(source, temporary_copy_path(destination), destination, true) == CopyResult::copied;
}

Text temporary_copy_path(const Text& destination)
{
    Text path = destination + ".qex-tmp";
    if (last_component_length(path) == merge_name_length)
        path += '~';
    return path;
}
