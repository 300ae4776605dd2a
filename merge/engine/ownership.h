// Who owns what a run puts into the main directory, so that the game
// server's account can use it and gains nothing by it that it could not
// have had:
//  - a replacement takes the owner, group and permission bits of the file it
//    replaces, as the run holds that file (kept by a backup, set aside, or as
//    its turn's look found it), never as a link's target;
//  - a file an undo gives back as a copy (the backup on another volume)
//    takes those of the kept file it was copied from;
//  - a new file made by a run that may give files away (root) takes the
//    owner and group of its directory, as the run first found them, with
//    the permission bits it was made with;
//  - otherwise a copy is its maker's, as the system makes it.
// A second name of a file already there is placed as it is: nothing of a
// file this run did not make is ever changed. A copy is made only where
// everybody these let read it could read its source (Reader, stage_copy).
#pragma once

#include "merge/platform/file_ops.h"
#include "merge/platform/staged_copy.h"

#include <optional>

// What a copy that takes the place of `file` carries. Only the permission
// bits are carried, never set-user-ID and the like: the content comes from
// elsewhere.
CopyFitting taking_after(const FileOwnership& file);

// What a new file in `directory` carries: nothing where it stays its
// maker's; an error where the directory's owner could not be read.
Result<std::optional<CopyFitting>> new_file_fitting(const Directory& directory);
