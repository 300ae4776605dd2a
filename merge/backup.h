// The backup of a merge, which makes it reversible: a journal of every change
// to the main directory, and each older file as it was before it is replaced
// (a second name of the file where the backup lies on the main directory's
// volume, a copy elsewhere).
#pragma once

#include "merge/file_ops.h"
#include "merge/journal.h"
#include "merge/text.h"

class MergeBackup {
public:
    // Makes the backup directory if absent and starts its journal; false,
    // with the system's reason in last_error_text(), when it cannot.
    bool start(const Text& directory, const Directory& main_directory, const Directory& secondary_directory);
    // Writes down a copy about to take a name new to the main directory.
    bool record_new(const Text& name, const FileIdentity& merged);
    // Takes that back: the name was taken meanwhile, and the merge left it.
    bool record_unchanged(const Text& name);
    // Writes down a copy about to replace the main file `name`, and keeps
    // that file whole; false, and nothing may be replaced, when either fails.
    bool keep_replaced(const Text& name, const Directory& main_directory, const FileIdentity& merged);
    // Puts the journal on the disk.
    bool finish();

private:
    Directory directory_;
    JournalWriter journal_;
};

// What stands against `directory` as the backup of a merge of `secondary`,
// in the operator's words; empty when nothing does. A backup belongs to one
// merge, so the directory must be empty or absent, and outside the secondary
// directory, which a merge never writes into.
Text backup_directory_problem(const Text& directory, const Text& secondary);
