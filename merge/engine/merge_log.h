// The log a merge keeps beside its journal when it keeps a backup, for the
// operator to read (and to answer a player's question about a file): plain
// text in code page 936 with Windows line ends, so that Notepad shows it.
// It names the two directories and the time, then gives one line per 40-byte
// name: 新增 (copied new), 保留 (kept), 覆盖 (replaced) or 失败 (failed), the
// two last-write times where both were read, and a failure's reason; then
// the summary and the time the merge ended.
#pragma once

#include "merge/engine/merge.h"
#include "merge/text/text.h"

// The log's file in a backup directory.
extern const char merge_log_name[];

// The log's parts, in the platform's narrow encoding (MergeBackup writes
// them in code page 936).
Text merge_log_header(const Text& main_directory, const Text& secondary_directory, const Text& started);
Text merge_log_line(const EntryReport& entry);
Text merge_log_footer(const MergeReport& report, const Text& listing_failure, RunEnd end, const Text& ended);
