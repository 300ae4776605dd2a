// The records of the merges made from the window: each is the backup
// directory of one merge (its journal, the files it replaced, and its log),
// kept in a folder of the operator's own and named by the merge's start time,
// so that the latest can be undone from the window, or any with
// `qexmerge --undo`. Only folders this tool made, recognised as such, are
// ever counted, undone or removed.
#pragma once

#include "merge/platform/file_ops.h"
#include "merge/text/text.h"

#include <cstddef>
#include <optional>
#include <vector>

// At most this many records are kept: the oldest go when a new one is made.
constexpr size_t records_kept = 20;

// The file that marks a record as undone.
extern const char undone_mark_name[];

// A free name in `root` for the record of a merge that starts at the local
// time "yyyy-MM-dd HH:mm:ss": "yyyyMMdd-HHmmss", with "-2", "-3"... where
// merges started in the same second.
Result<Text> new_record_name(const Directory& root, const Text& local_time);

// The records in `root`, oldest first: folders named as new_record_name
// names them that hold a journal of this tool's. A record is as old as its
// journal's last write, which a clock set back later leaves in order, where
// its name alone would not; records of one moment go by name.
Result<std::vector<Text>> records_in(const Directory& root);

// The newest record that has not been undone; nothing when there is none.
Result<std::optional<Text>> latest_record_to_undo(const Directory& root);

// Marks a backup directory as undone, so that the window offers it no more.
Status mark_undone(const Directory& backup);

// Removes the oldest records but the newest `keep`, and never `current`, the
// record of the merge that prunes: in each, only the files this tool writes
// there (journal, log, lock, mark, kept files of 40-byte names, and the
// unfinished copies of kept files that a killed merge left, with their work
// directory), then the folder itself when that leaves it empty.
void keep_newest_records(const Directory& root, const Text& current, size_t keep = records_kept);
