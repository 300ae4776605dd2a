// The merge command: merges the secondary directory typed into 编辑框2 into the
// main directory typed into 编辑框1, and tells the operator the counts.
#pragma once

#include "merge/engine/merge_rules.h"
#include "merge/text/text.h"

#include <functional>

// The edit boxes that the command reads, by their names in the window design.
enum class Control { 编辑框1, 编辑框2 };

// Message box button sets and the result codes of Yes and No.
constexpr int32_t buttons_ok = 0;
constexpr int32_t buttons_yes_no = 4;
// OK with a warning sign: a notice that something stopped the run before it wrote anything.
constexpr int32_t buttons_ok_warning = 0x30;
constexpr int32_t result_yes = 5;
constexpr int32_t result_no = 7;

// The command's only contact with the window and the operator.
struct OperatorOperations {
    std::function<int32_t(const Text& text, int32_t button_set)> show_message;
    std::function<Text(Control control)> read_control_text;
};

// What became of one entry with a 40-byte name.
struct EntryReport {
    EntryOutcome outcome = EntryOutcome::failed;
    Text name;
    Text main_last_write;       // both times, for a same-name pair whose times were read
    Text secondary_last_write;
    Text reason;                // for a failure: why, in the system's words where it has them
};

struct MergeOptions {
    // Decides every entry as a real run would, and writes nothing anywhere.
    bool dry_run = false;
    // Where to keep the journal and the replaced files, which make the merge
    // reversible; none when empty. See backup_directory_problem().
    Text backup_directory;
    // Told of every entry with a 40-byte name once it is decided and, where
    // it changed the main directory, once the change is on the disk: a
    // batch of entries at a time, in listing order.
    std::function<void(const EntryReport&)> on_entry;
    // Asked before each entry and before each copy takes its name, possibly
    // from several threads at once; once it answers true nothing further is
    // started or placed (copies made but not placed go), and the summary
    // covers the entries handled so far. It also ends a wait for another run
    // that merges into the same main directory.
    std::function<bool()> stop_requested;
    // Told once, with the path of the main directory's work directory, when
    // the run has waited about a second for another run's lock there (from
    // whichever thread waited).
    std::function<void(const Text& work_directory)> on_waiting;
};

// How a run ended: the operator said no, a directory is missing, the work
// directory in main is not one the merge may enter (a link, say), the backup
// could not be started, it merged, or it was stopped part-way.
enum class MergeEnd {
    declined,
    main_missing,
    secondary_missing,
    work_directory_unusable,
    backup_unusable,
    merged,
    stopped
};

struct MergeRun {
    MergeEnd end = MergeEnd::declined;
    MergeReport report;  // the counts, when it merged
    Text problem;        // why the work directory or the backup could not be used
};

// Asks for confirmation, checks both directories, merges, and shows the
// summary. Writes only into the main directory, and only by copying.
MergeRun run_merge(const OperatorOperations& operations, const MergeOptions& options = {});
