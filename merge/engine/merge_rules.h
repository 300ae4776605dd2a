// What a merge decides and says, apart from the file system: which names it
// handles, when a file counts as newer, and the texts shown to the operator.
#pragma once

#include "merge/engine/outcome_tally.h"
#include "merge/text/text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

// Only files whose names are exactly this many bytes long (code page 936, a
// Chinese character counting two) take part in a merge.
constexpr size_t merge_name_length = 40;

enum class EntryOutcome {
    copied_new,      // copied because the main directory lacked the name
    kept_existing,   // the main file is as new or newer: left alone
    replaced_older,  // copied over an older main file
    failed           // left alone because a copy or a time stamp failed
};
constexpr bool needs_a_look(EntryOutcome outcome)
{
    return outcome == EntryOutcome::failed;
}

// The counts of one run and the first failed names, in listing order.
using MergeReport = OutcomeTally<EntryOutcome, 4>;

namespace merge_texts {
extern const char confirmation[];
extern const char main_missing[];
extern const char secondary_missing[];
// The first line of the summary of a run that was stopped part-way.
extern const char interrupted[];
// Why an entry failed when its last-write time lies outside what can be compared.
extern const char time_out_of_range[];
// Why an entry failed when a directory holds its name.
extern const char directory_in_the_way[];
// Why an entry failed when a device, a pipe or a socket holds its name.
extern const char not_a_regular_file[];
// Why an entry failed when it is a link in the secondary directory, which is never followed.
extern const char secondary_link[];
// Why an entry failed when a link holds its name in the main directory.
extern const char main_link[];
// Why an entry failed when the file calls would read its name as another entry's.
extern const char name_read_otherwise[];
// Why an entry failed when its name's bytes are text in no encoding the merge knows.
extern const char name_not_text[];
// A copy that would have used space kept for the system, or that there is not.
extern const char out_of_space[];
// A copy refused because the file system holds as many files as it can
// (its inodes are used up), whatever space is free.
extern const char no_files_left[];
// What begins the reason of an entry that another program held, so that
// opening it would have waited (a lease), followed by the system's words.
extern const char held_elsewhere[];
}  // namespace merge_texts

bool is_merge_name(const Text& name);

// Whether a listed name is handled by a merge: a 40-byte name, or a name
// that could be one but whose bytes are text in no encoding the merge knows
// (it then fails with a reason instead of passing in silence).
bool takes_part_in_merge(const Text& name);

// Whether a last-write text is a time the comparison can weigh as it reads:
// "yyyy-MM-dd HH:mm:ss" within the years 100 to 9999. A stamp outside them
// (a file system's year 12110, or one the calendar could not convert) would
// otherwise compare as some other time.
bool is_comparable_time(const Text& last_write);

// Whether the secondary file's last-write text is later than the main file's,
// to the second: equal texts are not; others are compared from the year down.
bool is_newer(const Text& secondary_last_write, const Text& main_last_write);

// Of the last-write texts under which several secondary directories hold
// one name, in the order the operator named the directories (none where a
// directory does not hold it as a file), which one a merge weighs against
// main's: the latest by is_newer(), and of equal ones the first named.
// Nothing when none holds it. The texts must be comparable times.
std::optional<size_t> newest_secondary(const std::vector<std::optional<Text>>& last_writes);

// Whether a run went through to its end, or was stopped part-way.
enum class RunEnd { complete, stopped };

// What one secondary directory of a run that merges several gave the main
// directory: the copies of its files that took a name new to main, and those
// that replaced an older file.
struct SecondaryShare {
    Text directory;  // as the operator gave it
    int32_t copied_new = 0;
    int32_t replaced_older = 0;
};

// The summary box's text: the three counts on four lines; for a run of
// several secondary directories, a line for each of what it gave (`shares`,
// its path shown by `shown`); when anything failed, the number of failures,
// their reasons by kind (see reason_groups.h) and the first failed names,
// each shown by `shown`; then, where the listing of a secondary directory
// failed part-way, that it did, with the system's words. A run that was
// stopped says so on its first line, where a complete one says it is
// complete.
Text summary_text(const MergeReport& report, const Text& listing_failure = {}, RunEnd end = RunEnd::complete,
                  NameShown shown = printable_name_of, const std::vector<SecondaryShare>& shares = {});

// What a merge's copies take of the main directory's file system (in a dry
// run: would take), and what that file system had room for as the run began.
struct MergeNeeds {
    uint64_t new_files = 0;     // copies under names new to the main directory
    uint64_t new_bytes = 0;     // what they take
    uint64_t replacements = 0;  // copies over older files
    // What replacements take beyond the files they replace; all they take
    // where the files they replace stay (a backup on main's volume keeps
    // them), and then each is a file more as well.
    uint64_t growth_bytes = 0;
    uint64_t files_added = 0;  // how many more files the file system holds (inodes)
    uint64_t unmeasured = 0;   // copies whose size could not be read: in none of the above
    // Why the room could not be read; the two below tell nothing then.
    std::error_code room_error;
    uint64_t bytes_available = 0;
    std::optional<uint64_t> files_available;  // none where the file system sets no such limit
};

// The preview of a merge, for a dry run's output and a run's log, on lines
// separated by "\r\n": how many listed names take no part (files whose names
// are not 40 bytes long, and directories: `ignored` in all, `directories` of
// them), what the copies need, what main's file system had room for, and
// plainly whether they fit.
Text preview_text(const MergeNeeds& needs, int64_t ignored, int64_t directories);

// A number of bytes as an operator reads it: "512 字节", "12.5 MB".
Text size_text(uint64_t bytes);
