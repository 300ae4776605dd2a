// The undo of a merge made with a backup directory: puts the main directory
// back as it was, from the merge's journal and the files it kept.
#pragma once

#include "merge/engine/merge_rules.h"
#include "merge/engine/outcome_tally.h"
#include "merge/text/text.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <system_error>

// What became of one change of the journal.
enum class UndoOutcome {
    removed,   // a name the merge added, removed again
    restored,  // a name it replaced, holding the kept file again
    left,      // changed since the merge, left as it is
    failed,
    unchanged  // nothing to undo: never made (the merge stopped first), or undone already
};
constexpr bool needs_a_look(UndoOutcome outcome)
{
    return outcome == UndoOutcome::left || outcome == UndoOutcome::failed;
}

struct UndoEntryReport {
    UndoOutcome outcome = UndoOutcome::failed;
    Text name;
    Text reason;            // for an entry left or failed: why
    std::error_code error;  // for a failure: the system's error, where the system gave one
};

// The counts of an undo and the first names left or failed.
using UndoReport = OutcomeTally<UndoOutcome, 5>;

struct UndoRequest {
    // The backup directory of the merge to undo, as the operator gave it.
    Text backup_directory;
    // Decides every entry as a real undo would, and writes nothing anywhere.
    bool dry_run = false;
};

// Who follows an undo. Every part may be left empty. An undo works on the
// thread that called it, and calls the observer there.
struct UndoObserver {
    // Asked once the journal is read and found fit, with the main directory
    // it names and how many changes it would take back there as the main
    // directory stands (none that was never made or is undone already),
    // before anything is written: the undo goes on only when it answers
    // true. Not asked when nothing would be written.
    std::function<bool(const Text& main_directory, size_t changes)> confirm;
    // Told once, just before the question (asked or not), how many changes
    // on_entry is going to be told of, as the main directory stands.
    std::function<void(uint64_t entries)> on_total;
    // Told of every change once it is decided and, where it changed the main
    // directory, once that is on the disk: a batch of changes at a time.
    // Changes with nothing to undo (`unchanged`) are counted, not told.
    std::function<void(const UndoEntryReport&)> on_entry;
    // Asked before each entry; once it answers true no further entry is
    // started. It also ends a wait for another run in the same main directory.
    std::function<bool()> stop_requested;
    // Told once, as a merge's on_waiting is, of a wait of about a second.
    std::function<void(const Text& work_directory)> on_waiting;
    // Told once, as a merge's on_company is, of another run in the same main directory.
    std::function<void(const Text& main_directory)> on_company;
};

// How an undo ended: without a usable journal, or refused while its merge
// is still going (`error` tells why), the confirmation was refused, nothing
// was left to undo (see nothing_to_undo_text), it undid what it could, or it
// was stopped part-way.
enum class UndoEnd { no_journal, declined, nothing_to_undo, undone, stopped };

struct UndoResult {
    UndoEnd end = UndoEnd::no_journal;
    Text error;
    UndoReport report;
    bool undone_before = false;  // the backup was marked undone by an earlier undo
};

// The question before an undo: which main directory it changes, and how
// many changes it takes back there.
Text undo_confirmation(const Text& main_directory, size_t changes);

namespace undo_texts {
extern const char changed_since[];
extern const char kept_file_missing[];
extern const char link_not_followed[];
extern const char not_the_kept_file[];
extern const char merge_still_running[];
extern const char undone_already[];
extern const char nothing_left[];
}  // namespace undo_texts

// Reads the journal in the backup directory (refused while the merge that
// writes it still holds the directory), asks the observer to confirm, and
// undoes each change from the latest back. Never touches the secondary
// directory, never removes a name that is not in the journal, and never
// removes the backup directory.
UndoResult undo_merge(const UndoRequest& request, const UndoObserver& observer = {});

// The summary of an undo, in the manner of a merge's: what this undo
// changed, left and failed, and why it left or failed what it did, by kind.
// An undo that was stopped says so on its first line, as a merge does.
Text undo_summary_text(const UndoReport& report, RunEnd end = RunEnd::complete);

// What an undo that found nothing to undo says: that the merge was undone
// already, or that it left nothing to undo.
Text nothing_to_undo_text(const UndoResult& result);
