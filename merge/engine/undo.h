// The undo of a merge made with a backup directory: puts the main directory
// back as it was, from the merge's journal and the files it kept.
#pragma once

#include "merge/engine/merge.h"
#include "merge/text/text.h"

#include <cstdint>
#include <functional>
#include <vector>

// What became of one change of the journal.
enum class UndoOutcome { removed, restored, left, failed };

struct UndoEntryReport {
    UndoOutcome outcome = UndoOutcome::failed;
    Text name;
    Text reason;  // for an entry left or failed: why
};

struct UndoCounters {
    int32_t removed = 0;   // names the merge added, removed again
    int32_t restored = 0;  // names it replaced, holding the kept file again
    int32_t left = 0;      // names changed since the merge, left as they are
    int32_t failed = 0;
};

struct UndoReport {
    UndoCounters counters;
    std::vector<Text> unfinished_names;  // the first names left or failed
};

struct UndoOptions {
    // Decides every entry as a real undo would, and writes nothing anywhere.
    bool dry_run = false;
    std::function<void(const UndoEntryReport&)> on_entry;
    // Asked before each entry; once it answers true no further entry is
    // started. It also ends a wait for another run in the same main directory.
    std::function<bool()> stop_requested;
    // Told once, as a merge's on_waiting is, of a wait of about a second.
    std::function<void(const Text& work_directory)> on_waiting;
};

// How an undo ended: without a usable journal (`error` tells why), the
// operator said no, it undid what it could, or it was stopped part-way.
enum class UndoEnd { no_journal, declined, undone, stopped };

struct UndoRun {
    UndoEnd end = UndoEnd::no_journal;
    Text error;
    UndoReport report;
};

// The question before an undo: which main directory it changes, and how
// many changes it takes back there.
Text undo_confirmation(const Text& main_directory, size_t changes);

namespace undo_texts {
extern const char changed_since[];
extern const char kept_file_missing[];
extern const char link_not_followed[];
}  // namespace undo_texts

// Reads the journal in `backup_directory`, asks for confirmation through
// `operations.show_message`, undoes each change from the latest back, and
// shows the summary. Never touches the secondary directory, never removes a
// name that is not in the journal, and never removes the backup directory.
UndoRun run_undo(const Text& backup_directory, const OperatorOperations& operations, const UndoOptions& options = {});

// The summary of an undo, in the manner of a merge's.
Text undo_summary_text(const UndoReport& report);
