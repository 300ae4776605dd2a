// The look over the secondary directories' listings that a merge makes
// before its question: how many entries the merge is going to handle, and
// whether a secondary's files carry the time of a copy instead of their own.
#pragma once

#include "merge/engine/secondaries.h"
#include "merge/platform/file_ops.h"
#include "merge/text/text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

// A plain `cp` or `scp` gives every copy the time it was written: a
// secondary directory brought over that way looks newer than every main
// file, and the merge would replace them all. The sign of it: nearly all of
// an even sample of the secondary's files were last written within a few
// minutes of each other, within the last day. A directory in use has files
// of many ages (players who have not been on for weeks); a copy made without
// its times has them all within the minutes the copy took.
namespace copied_time_signs {
constexpr size_t most_sampled = 256;        // the times read at most (the listing gives them on Windows)
constexpr size_t fewest_sampled = 20;       // fewer files tell nothing
constexpr size_t together_percent = 95;     // of the sample, at least, within one span
constexpr int64_t span_seconds = 10 * 60;   // the span: a copy of some tens of thousands of small files
constexpr int64_t lately_seconds = 24 * 3600;  // the span lies within this long before now...
constexpr int64_t ahead_seconds = 5 * 60;      // ...or this little after it (clocks apart)
}  // namespace copied_time_signs

// What the sign looked at: how many files' times were read, how many of them
// lie in the span, and the span's first and last time ("yyyy-MM-dd HH:mm:ss").
struct CopiedTimes {
    size_t sampled = 0;
    size_t together = 0;
    Text earliest;
    Text latest;
};

// What the look found in one secondary directory.
struct SecondarySurvey {
    // The listed names that take part in the merge (takes_part_in_merge)
    // and that no earlier secondary directory of the run holds: the names
    // this directory brings. None where the listing failed, which is never
    // a count of nothing.
    std::optional<uint64_t> entries;
    // Every listed name that takes part, an earlier directory's or not.
    uint64_t names_taking_part = 0;
    std::error_code listing_error;
    // Where the directory's times look as if a copy gave them.
    std::optional<CopiedTimes> copied_times;
};

struct MergeSurvey {
    std::vector<SecondarySurvey> secondaries;  // in the order named
    // The entries the run is going to handle, one per name however many
    // secondaries hold it: none where a listing failed.
    std::optional<uint64_t> entries;
};

// Lists each secondary directory once, counting the names that take part
// and that no earlier one holds (looked up only where its NameFilter may
// hold them, as the run decides them: nothing is kept of the names), and
// reading the last-write times of an even sample of its 40-byte names (from
// the listing where it gives them, otherwise at most most_sampled reads).
MergeSurvey survey_secondaries(const SecondaryDirectories& secondaries);

// Whether the last-write texts of a sample show the sign, at the local time
// `now` ("yyyy-MM-dd HH:mm:ss"); texts that are no comparable time are left
// out of the sample.
std::optional<CopiedTimes> copied_times(const std::vector<Text>& last_writes, const Text& now);

// The one line that tells the operator of the sign, and what to do instead;
// of several secondary directories, it names the one (`path`, printable).
Text copied_times_warning(const CopiedTimes& times, const Text& path = {});
