// Scratch directories, file helpers and a plain merge for tests that touch
// real files through the Windows calls.
#pragma once

#include "merge/text/text.h"

#include <string>
#include <vector>

// A fresh directory under the temporary directory, removed with everything in
// it when the fixture goes.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const Text& path() const { return path_; }
    // The full path of `name` inside the directory.
    Text operator/(const Text& name) const { return path_ + "\\" + name; }

private:
    Text path_;
};

void create_directory(const Text& path);
void remove_tree(const Text& path);

void write_file(const Text& path, const std::string& content);
std::string read_file(const Text& path);

// Sets a file's last-write time (and optionally last-access time) from a local
// time "yyyy-MM-dd HH:mm:ss", optionally with milliseconds.
void set_times(const Text& path, const char* last_write_local, const char* last_access_local = nullptr,
               int milliseconds = 0);
// The last-write time as the same local text, formatted here independently.
Text last_write_local(const Text& path);

// Every entry name of a directory, sorted, with "/" after directories.
std::vector<Text> entries_of(const Text& directory);

// A snapshot of a directory's files: names, contents, last-write times and
// attributes, for checking that nothing changed. Without the directories'
// own times, for where a file made and removed again may have touched them.
std::string snapshot_of(const Text& directory, bool with_directory_times = true);

// Merges `secondary` into `main` and gives the summary of the run.
Text merge_summary(const Text& main, const Text& secondary);

// A name of `length` bytes made of `fill`.
inline Text name_of(size_t length, char fill = 'a') { return Text(length, fill); }

// Fills existing main and secondary directories with a 40-byte name of each
// decided outcome: new ('n'), replacing an older main file ('r'), and kept
// because main's is as new ('k').
void write_zones(const Text& main, const Text& secondary);
