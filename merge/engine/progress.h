// How far a run (a merge or an undo) has come, in the operator's words: the
// line a terminal shows and the window's title say it alike.
#pragma once

#include "merge/text/text.h"

#include <cstdint>
#include <optional>

// "已处理 27649/60000 个文件(46%),每秒 19869 个,约剩 1 分 12 秒": the entries
// handled, of how many where that is known, the rate since the run began
// `elapsed_ms` ago, and the time left at that rate. Without a total, or once
// more were handled than it foretold (names added meanwhile), only the count
// and the rate; no rate or time left before an entry is handled.
Text progress_text(uint64_t handled, std::optional<uint64_t> total, uint64_t elapsed_ms);
