// The parts of the file-system operations that every platform shares.
#include "merge/platform/file_ops.h"
#include "merge/platform/platform_objects.h"
#include "merge/platform/staged_copy.h"

#include <utility>

CopyResult copy_file_by_way_of(const Directory& from, const Text& name, const Directory& to,
                               const Text& temporary, bool replace)
{
    Result<StagedCopy> copy = stage_copy(from, name, to, temporary);
    if (!copy)
        return copy.error();
    return place_copy(*copy, to, name, replace);
}

Result<Directory> open_directory_itself(const Text& path, bool make)
{
    const Text named = without_trailing_separators(path);
    const Text name = last_component(named);
    if (name.empty() || name == "." || name == "..")
        return names_no_entry();  // a root, or a path ending in a dot: no entry of a parent to open
    const Result<Directory> parent = open_directory(parent_of(named));
    if (!parent)
        return parent.error();
    return open_subdirectory(*parent, name, make);
}

DirectoryListing::DirectoryListing(const Directory& directory, bool with_directories)
    : with_directories_(with_directories)
{
    if (!directory)
        return;  // no directory lists nothing
    Result<PlatformPointer<Search>> started = start(directory);
    if (started)
        search_ = std::move(*started);
    else
        start_error_ = started.error();
}

Result<Text> DirectoryListing::next()
{
    if (start_error_)
        return std::exchange(start_error_, {});
    if (!search_)
        return Text{};
    Result<Text> name = read_next();
    if (!name || name->empty())
        search_.reset();  // nothing follows the end, or an error
    return name;
}
