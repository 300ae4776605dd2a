// The journal of a merge made with a backup directory: the main directory
// and the secondary ones, then each change the merge made to the main
// directory, written before the change is made. An undo reads it back.
#pragma once

#include "merge/engine/problem.h"
#include "merge/platform/file_ops.h"
#include "merge/text/text.h"

#include <mutex>
#include <optional>
#include <vector>

// `unchanged` takes back an `added` or `replaced` of the same name: the change
// was written down but not made (the name was taken by another run first, the
// copy failed, or a stop came before it took its name).
// `kept` follows a `replaced` once the replaced file is kept: it names the
// file the backup directory holds of it, which is all an undo restores.
enum class JournalChange { added, replaced, unchanged, kept };

struct JournalEntry {
    JournalChange change = JournalChange::added;
    Text name;
    FileIdentity merged;  // what the merge put under the name; for `kept`, the file kept
};

struct Journal {
    Text main_directory;
    std::vector<Text> secondary_directories;  // one at least, in the order the merge named them
    std::vector<JournalEntry> entries;  // in the order the changes were made
};

// The journal's file inside a backup directory: its name, and its path.
extern const char journal_file_name[];
Text journal_path(const Text& backup_directory);

// The journal's text: its first three lines, naming the directories (every
// secondary one on the third), and the line of one change.
Text journal_header(const Text& main_directory, const std::vector<Text>& secondary_directories);
Text journal_line(const JournalEntry& entry);

// Reads a journal's text, trusting nothing in it. A last line cut short, or
// damaged otherwise, is a change that never started and is passed over (a
// journal written by an earlier version may end in a line cut short that the
// next one ran on from). Every other line must be
// exactly as journal_header and journal_line write it, so a journal that
// reads back writes again byte for byte; on any other damage, or a name that
// is not a plain 40-byte name, there is no journal and the problem tells
// which line is wrong and how.
Checked<Journal> parse_journal(const Text& text);

// The error of every change written down after one that could not be: the
// journal holds no more, so the merge makes no further change.
std::error_code journal_stopped();

class JournalWriter {
public:
    // Makes the journal, which must not exist yet, and writes which
    // directories the merge goes between.
    Status start(const Directory& backup_directory, const Text& main_directory,
                 const std::vector<Text>& secondary_directories);
    // Writes one change before it is made, whole or not at all (a short
    // write is cut back to the last whole line). Once a line could not be
    // written, no further line is: each gives journal_stopped(). Entries
    // merged side by side may write at once.
    Status record(const JournalEntry& entry);
    // Puts everything written on the disk; journal_stopped() once a line
    // could not be written, so that no change written down before it but not
    // yet made is made.
    Status flush();

private:
    AppendOnlyFile file_;
    std::mutex writing_;
    bool stopped_ = false;
};

// Reads the journal of a backup directory as parse_journal does, only from
// a regular file of the running user's that no one else may write, and of a
// size no journal of this tool reaches.
Checked<Journal> read_journal(const Directory& backup_directory);
