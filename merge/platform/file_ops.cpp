// The parts of the file-system operations that every platform shares.
#include "merge/platform/file_ops.h"

#include "merge/engine/merge_rules.h"

#include <algorithm>

CopyResult copy_file_by_way_of(const Directory& from, const Text& name, const Directory& to,
                               const Text& temporary, bool replace)
{
    StagedCopy copy = stage_copy(from, name, to, temporary);
    return copy ? place_copy(copy, to, name, replace) : CopyResult::failed;
}

Directory open_directory_itself(const Text& path, bool make, SubdirectoryProblem& problem)
{
    const Text named = without_trailing_separators(path);
    const Text name = last_component(named);
    problem = SubdirectoryProblem::failed;
    if (name.empty() || name == "." || name == "..") {
        note_path_names_no_entry();  // a root, or a path ending in a dot: no entry of a parent to open
        return {};
    }
    const Directory parent = open_directory(parent_of(named));
    if (!parent) {
        if (last_error_was_missing())
            problem = SubdirectoryProblem::missing;
        return {};
    }
    return open_subdirectory(parent, name, make, problem);
}
