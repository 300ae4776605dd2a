// The parts of the file-system operations that every platform shares.
#include "merge/platform/file_ops.h"

CopyResult copy_file_by_way_of(const Directory& from, const Text& name, const Directory& to,
                               const Text& temporary, bool replace)
{
    StagedCopy copy = stage_copy(from, name, to, temporary);
    return copy ? place_copy(copy, to, name, replace) : CopyResult{copy.error()};
}

Directory open_directory_itself(const Text& path, bool make, SubdirectoryProblem& problem)
{
    const Text named = without_trailing_separators(path);
    const Text name = last_component(named);
    problem = SubdirectoryProblem::failed;
    if (name.empty() || name == "." || name == "..")
        return Directory{names_no_entry()};  // a root, or a path ending in a dot: no entry of a parent to open
    const Directory parent = open_directory(parent_of(named));
    if (!parent) {
        if (found_no_entry(parent.error()))
            problem = SubdirectoryProblem::missing;
        return Directory{parent.error()};
    }
    return open_subdirectory(parent, name, make, problem);
}
