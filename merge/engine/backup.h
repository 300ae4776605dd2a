// The backup of a merge, which makes it reversible: a journal of every change
// to the main directory, and each older file as it was before it is replaced
// (a second name of the file where the backup lies on the main directory's
// volume, a copy elsewhere).
#pragma once

#include "merge/engine/free_space.h"
#include "merge/engine/journal.h"
#include "merge/engine/merge.h"
#include "merge/engine/name_filter.h"
#include "merge/engine/problem.h"
#include "merge/platform/file_ops.h"
#include "merge/platform/locking_file.h"
#include "merge/text/text.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

// A backup directory is the operator's: the game server's account can write
// the main and the secondary directories, so a backup inside any of them, or
// one that account can write, could be turned against the merge or its undo.
// It must be a real directory (no link), lie outside all of them (by what
// the directories are, not by their paths; where that cannot be told, it is
// refused), and on POSIX systems belong to the running user with no write
// permission for group or others. The journal names every directory by its
// full path: where one cannot be had, no backup is made.
// The lock file of a backup directory: a merge holds it from before its
// journal is started until the merge ends, and an undo of it refuses to
// start while it is held.
extern const char backup_lock_name[];
// The work directory inside a backup where the copies of kept files are
// made, each as its name followed by kept_copy_suffix, before they take
// their names in the backup: removed as the merge ends, and left behind
// only by a merge that was killed.
extern const char kept_copies_work_name[];
extern const char kept_copy_suffix[];

// A main file kept before it is replaced: as the run holds it, and the file
// the backup directory holds of it under its name.
struct KeptFile {
    HeldFile original;
    FileIdentity in_backup;
};

// Why a name is not changed a second time in one run (see keep_replaced).
std::error_code name_changed_already();

class MergeBackup {
public:
    MergeBackup() = default;
    ~MergeBackup();
    MergeBackup(const MergeBackup&) = delete;
    MergeBackup& operator=(const MergeBackup&) = delete;

    // Makes the backup directory (mode 0700) if absent, and the directories
    // its path names that are absent too (each the runner's own, mode 0700,
    // checked as the backup directory is), checks it as
    // check_backup_directory does (but for the space, checked there before
    // the merge is confirmed), takes its lock for as long as this object
    // lives, and starts its journal; what is wrong when it cannot.
    Verdict start(const Text& directory, const Directory& main_directory,
                  const std::vector<Directory>& secondary_directories);
    // Writes down a copy about to take a name new to the main directory.
    Status record_new(const Text& name, const FileIdentity& merged);
    // Takes back what was written down of a name: the merge left it alone.
    Status record_unchanged(const Text& name);
    // Writes down a copy about to replace the main file `name`, and keeps
    // that file whole; gives the file kept (the main file as the kept file
    // shows it: its identity, and the owner and permissions that the copy
    // replacing it takes). When either fails, nothing may be replaced.
    // The file is kept as a second name of its own where the backup lies on
    // main's volume; elsewhere as a copy, once a second name has been
    // refused for that.
    // A run changes a name once, and an undo gives back the one file kept of
    // it: a file kept by this run is never removed by it. One kept under the
    // name already refuses the keeping (name_changed_already()) before
    // anything is written down, but for `kept_before`: the file that this
    // same change kept of a main file which another run replaced before the
    // change was made, and which makes way.
    Result<KeptFile> keep_replaced(const Text& name, const Directory& main_directory, const FileIdentity& merged,
                                   const KeptFile* kept_before = nullptr);
    // Puts what was written down and kept so far on the disk: no change may
    // be made before what describes it and what it replaces are there.
    Status flush();

    // The operator's log beside the journal (see merge_log.h): an entry's
    // line once it is reported, and at the end the summary, the preview and
    // the block for a ticket, which says how to undo the run (`undo_hint`,
    // as MergeRequest's). The journal is what an undo trusts; a log that
    // cannot be written stops being written.
    void log(const EntryReport& entry);
    void finish_log(const MergeResult& run, const Text& undo_hint);

private:
    void write_log(const Text& text);
    // Keeps the main file `name` as a second name, or failing that as a
    // copy; `kept_here` is the file the backup then holds.
    Result<HeldFile> keep_file(const Text& name, const Directory& main_directory, FileIdentity& kept_here);
    Result<HeldFile> keep_copy(const Text& name, const Directory& main_directory, FileIdentity& kept_here);
    // The small directory inside the backup where copies are made before
    // they take their names, made when first wanted: under Wine every new
    // name reads its whole directory, which the backup's kept files fill.
    Result<const Directory*> staging();

    Directory directory_;
    Text main_path_, backup_path_;  // full, for the log
    std::vector<Text> secondary_paths_;
    Text started_;
    std::chrono::steady_clock::time_point started_at_;
    LockingFile lock_;  // held while the merge runs
    JournalWriter journal_;
    AppendOnlyFile log_;
    bool logging_ = false;
    std::mutex keeping_;
    std::vector<Text> kept_since_flush_;
    // The names kept so far, where a look for an absent name reads the whole
    // directory (Wine): the directory was empty, and only this run writes it.
    std::optional<NameFilter> kept_names_;
    SpaceGauge space_;  // of the backup's file system, for kept copies
    std::atomic<bool> links_work_{true};  // false once a second name was refused for lying on another volume
    std::mutex staging_mutex_;
    std::optional<Directory> staging_;
};

// What stands against `directory` as the backup of a merge of the
// secondary directories into `main`, in the operator's words, where anything
// does. Besides the rules above, a backup belongs to one merge, so the
// directory must be empty or absent; an absent one is judged by the nearest
// directory on its path that exists, which it would be made in.
// Where it lies on another volume than the main directory, the files the
// merge may replace (those of main whose names a secondary also has) must
// fit into what may still be written there, since they are kept as copies.
// Writes nothing.
Verdict check_backup_directory(const Text& directory, const Directory& main_directory,
                               const std::vector<Directory>& secondary_directories);

// Whether the backup directory `directory` (or, while it is absent, the
// directory it would be made in) lies on the main directory's volume, where
// it keeps the files a merge replaces as second names of theirs: they stay
// on that volume.
Result<bool> backup_on_main_volume(const Text& directory, const Directory& main_directory);

// Opens the backup directory that an undo reads, by the rules above but for
// where it lies, which only its journal tells (see check_backup_placement);
// what is wrong when it is not fit.
Checked<Directory> open_backup_for_undo(const Text& directory);

// What stands against an open backup directory lying where it does: inside
// the main directory, or inside a secondary one (those that are open).
Verdict check_backup_placement(const Directory& backup, const Directory& main_directory,
                               const std::vector<Directory>& secondary_directories);
