// The log a merge keeps beside its journal when it keeps a backup, for the
// operator to read where the run was made (and to answer a player's question
// about a file): plain text in the system's own form, code page 936 with
// Windows line ends on Windows, so that Notepad shows it, and the locale's
// encoding (UTF-8 in practice) with "\n" elsewhere, so that cat and less
// do. Names read as their characters where they are text (see
// readable_name()). It names the directories and the time, then gives one
// line per 40-byte name: 新增 (copied new), 保留 (kept), 覆盖 (replaced) or
// 失败 (failed), the two last-write times where both were read, a failure's
// reason, and in a run of several secondary directories which one the file
// weighed came from; then the summary, the preview of what the copies took
// against the room the main directory had, and a block to paste into a
// ticket: the directories, the times, the counts, the backup directory and
// how to undo the merge.
#pragma once

#include "merge/engine/merge.h"
#include "merge/text/text.h"

#include <cstdint>
#include <vector>

// The log's file in a backup directory.
extern const char merge_log_name[];

// What the end of a log tells besides the run's result.
struct MergeLogEnd {
    Text main_directory;       // full paths
    std::vector<Text> secondary_directories;
    Text backup_directory;
    Text started;              // local-time texts
    Text ended;
    int64_t seconds = 0;       // how long the run took
    Text undo_hint;            // as MergeRequest::undo_hint
};

// The log's parts, in the platform's narrow encoding, with its line ends
// (text_file_line_end).
Text merge_log_header(const Text& main_directory, const std::vector<Text>& secondary_directories, const Text& started);
// With `several_secondaries`, the line says which secondary directory the
// file it weighed came from.
Text merge_log_line(const EntryReport& entry, bool several_secondaries = false);
Text merge_log_footer(const MergeResult& run, const MergeLogEnd& end);

// A duration as an operator reads it: "5 秒", "2 分 5 秒", "1 小时 0 分 5 秒".
Text duration_text(int64_t seconds);
