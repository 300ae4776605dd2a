// The merge of a secondary directory into a main one: every file of the
// secondary directory whose name is 40 bytes long is copied into the main
// directory unless the main directory holds that name with the same or a
// later last-write time. A run may merge several secondary directories at
// once: of a name that more than one holds, the newest file is the one
// weighed against main's (the first named of equally new ones), and a run
// changes a name once. The engine asks nothing and shows nothing: it takes a
// request, tells an observer what it does, and gives a result.
#pragma once

#include "merge/engine/merge_rules.h"
#include "merge/engine/survey.h"
#include "merge/text/text.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <system_error>
#include <vector>

struct MergeRequest {
    // The two directories as the operator gave them (see typed_directory()).
    Text main_directory;
    Text secondary_directory;
    // Decides every entry as a real run would, and writes nothing anywhere.
    bool dry_run = false;
    // Where to keep the journal and the replaced files, which make the merge
    // reversible; none when empty. See check_backup_directory().
    Text backup_directory;
    // How the operator undoes the run, in the words of the front end that
    // offers it, for the end of the log in the backup directory; empty for
    // the command `qexmerge --undo`.
    Text undo_hint;
    // More secondary directories merged in the same run, after
    // `secondary_directory`, in the order the operator named them.
    std::vector<Text> further_secondary_directories;
};

// The step of an entry's way through a merge.
enum class MergeStep {
    reading_name,       // measuring the name, and telling whether the file calls read it as listed
    reading_main,       // what the main directory holds under the name
    reading_secondary,  // what the secondary directory holds under the name
    copying,            // the copy into the work directory (foreseen, in a dry run)
    writing_down,       // the journal line and the kept file, with a backup
    flushing,           // the copy, and with a backup what describes it, onto the disk
    waiting,            // the work directory, and the name's turn in it
    placing,            // the copy taking its name in the main directory
    flushing_main       // the name onto the disk
};

// What became of one entry with a 40-byte name.
struct EntryReport {
    EntryOutcome outcome = EntryOutcome::failed;
    Text name;
    Text main_last_write;       // both times, for a same-name pair whose times were read
    Text secondary_last_write;
    // The secondary directory, by its place in the order the request names
    // them (0: `secondary_directory`), whose file was weighed or copied: the
    // newest of those that hold the name; for a failure before one was
    // chosen, the one whose listing gave the name.
    size_t secondary = 0;
    // For a failure: the step that failed, the system's error where the
    // system gave one, and why in the operator's words (the system's where
    // it has them).
    MergeStep failed_step = MergeStep::reading_name;
    std::error_code error;
    Text reason;
};

// Who follows a merge. Every part may be left empty. Each is called only on
// the thread that called merge_directories(), however many threads the
// merge works on: an observer may answer a window's messages inside it.
struct MergeObserver {
    // Told once both directories (and the backup directory) are found fit,
    // before the question, what a look over the secondary directory's
    // listing found (survey.h): the look is made only for this.
    std::function<void(const MergeSurvey&)> on_survey;
    // Asked once both directories (and the backup directory) are found fit,
    // before anything is written: the merge goes on only when it answers true.
    std::function<bool()> confirm;
    // Told of every entry with a 40-byte name once it is decided and, where
    // it changed the main directory, once the change is on the disk: a
    // batch of entries at a time, in listing order.
    std::function<void(const EntryReport&)> on_entry;
    // Asked before each entry and before each copy takes its name, and every
    // few milliseconds while the calling thread waits for the merge's other
    // threads; once it answers true nothing further is started or placed
    // (copies made but not placed go), and the result covers the entries
    // handled so far. It also ends a wait for another run that merges into
    // the same main directory.
    std::function<bool()> stop_requested;
    // Told once, with the path of the main directory's work directory, when
    // the run has waited about a second for another run's lock there.
    std::function<void(const Text& work_directory)> on_waiting;
    // Told once, about a second at most after it begins, with the path of the
    // main directory, when another run (a merge or an undo) works in the same
    // main directory: the two take turns name by name, and end as if one ran
    // after the other.
    std::function<void(const Text& main_directory)> on_company;
};

// How a run ended: a directory is missing (of several secondary ones,
// `problem` says which), a directory is there but cannot be merged into or
// from (it opens as no directory, two are one, or one secondary directory
// lies in another; `problem` says which and why), the backup directory is
// not one to use, the confirmation was refused, the work directory in main
// is not one the merge may enter (a link, say), it merged, or it was stopped
// part-way.
enum class MergeEnd {
    main_missing,
    secondary_missing,
    directory_unusable,
    backup_unusable,
    declined,
    work_directory_unusable,
    merged,
    stopped
};

struct MergeResult {
    MergeEnd end = MergeEnd::declined;
    MergeReport report;  // the entries handled, when it merged or was stopped
    Text problem;        // why a directory, the work directory or the backup could not be used
    Text missing_directory;  // as typed, where the main or a secondary directory is not there
    // Where a secondary directory's listing failed part-way: the names it
    // did not reach are unknown, and the merge is not complete; no later
    // secondary directory is listed, since a name it did not reach could be
    // one of theirs. The system's error, and its words (with the directory,
    // of several).
    std::error_code listing_error;
    Text listing_failure;
    // What each secondary directory gave, in the order the request names them.
    std::vector<SecondaryShare> secondary_shares;
    // The names of the listing that took no part, passed over in silence:
    // files whose names are not 40 bytes long, and directories (`ignored_names`
    // in all, `ignored_directories` of them).
    int64_t ignored_names = 0;
    int64_t ignored_directories = 0;
    // What the copies took of the main directory's file system (would take,
    // in a dry run), against what it had room for as the run began: counted
    // in a dry run and with a backup, whose log tells it; otherwise only the
    // room.
    MergeNeeds needs;
};

// Checks every directory (and the backup directory), asks the observer to
// confirm, and merges. Writes only into the main directory, and only by
// copying (and into the backup directory, when there is one).
MergeResult merge_directories(const MergeRequest& request, const MergeObserver& observer = {});
