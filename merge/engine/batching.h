// How many entries a run handles in one batch: each batch's copies are
// flushed with one wait for the disk, and each waits open in the work
// directory until it takes its name.
#pragma once

#include "merge/platform/file_ops.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// A batch holds at most this many entries, and stops taking more once its
// copies hold this many bytes: so much waits in the work directory at most.
// Where making a name reads the whole directory (Wine), each copy waiting
// in the work directory makes the next one dearer, so batches stay small.
constexpr size_t batch_entries = 1024;
constexpr size_t small_batch_entries = 256;
constexpr uint64_t batch_bytes = 64 << 20;

// How many entries a merge handles side by side: a file system works on
// several files at once, and four threads keep a disk busy, while where every
// call passes through one server (Wine) a second thread only waits for it.
inline unsigned entries_side_by_side()
{
    const PlatformFacts& facts = platform_facts();
    return facts.calls_pass_through_one_server ? 1 : std::clamp(facts.processors, 1u, 4u);
}

// How many staged copies a run may hold open at once, leaving descriptors
// for the rest of the run: the directories, the lock file, the journal, a
// source being read on each thread.
constexpr size_t kept_for_the_rest = 64;
inline size_t copies_held_at_once()
{
    const size_t open_files = open_files_limit();
    return open_files > 2 * kept_for_the_rest ? open_files - kept_for_the_rest : kept_for_the_rest;
}

// The most entries a merge's batch takes: two batches' copies may be open at once.
inline size_t most_in_a_batch()
{
    return platform_facts().missing_names_cost_a_directory_read
               ? small_batch_entries
               : std::min(batch_entries, copies_held_at_once() / 2);
}

// The most changes an undo's batch takes back: each restore waits open until
// the batch's flush.
inline size_t most_in_an_undo_batch()
{
    return std::min(batch_entries, copies_held_at_once());
}

// Makes ready, before a run starts its threads, for the files that two
// batches of `batch` entries and the rest of the run hold open.
inline void make_room_for_batches(size_t batch)
{
    make_room_for_open_files(2 * batch + kept_for_the_rest);
}
