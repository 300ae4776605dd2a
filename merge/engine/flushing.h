// How a run puts what it wrote on the disk: the copies before they take
// their names, the kept files of a backup before their changes are made.
// Where the platform can flush a whole file system at once, more than a few
// files are flushed that way, as sync does: one wait for the disk instead of
// one a file, and the disk takes the writes in its own order. Elsewhere they
// are flushed file by file, several at once, so that their waits overlap.
#pragma once

#include "merge/platform/file_ops.h"
#include "merge/platform/staged_copy.h"

#include <vector>

// Puts staged copies, all lying in `work` and none placed yet, on the disk,
// so that a name one of them takes can never hold less than the whole copy
// after a power cut. A second name of a file already there (stage_link) is
// that file, which was put on the disk when the run kept it.
Status flush_copies(const Directory& work, const std::vector<const StagedCopy*>& copies);

// Puts the regular files `names` of a directory on the disk. A file another
// program holds is flushed with its whole file system where the platform
// can, which opens nothing.
Status flush_files(const Directory& directory, const std::vector<Text>& names);
