// File time stamps: a file's three times as local-time texts, and the date and
// time arithmetic that compares them.
#pragma once

#include "merge/file_ops.h"
#include "merge/text.h"

#include <cstdint>

// A point in time as days since 1899-12-30 00:00:00 (the OLE Automation date),
// proleptic Gregorian. The fraction is the time of day; before day 0 it is
// subtracted rather than added, so -1.25 is 1899-12-29 06:00:00.
using DateTime = double;

constexpr DateTime min_date_time = -657434.0;  // 100-01-01 00:00:00
constexpr DateTime max_date_time = 2958465.0;  // 9999-12-31 00:00:00

enum class DateTimePart { year, month, day, hour, minute, second };

// Reads the file's creation, last-write and last-access times as local-time
// texts "yyyy-MM-dd HH:mm:ss". A last-access time of exactly midnight has the
// short form "yyyy-MM-dd " (date and one space). When the file cannot be
// opened the result is 0 and the outputs keep what they held; otherwise the
// outputs are written and the result is nonzero when the stamps were read.
int32_t read_file_time_texts(const Text& path, Text& creation_text, Text& last_write_text,
                             Text& last_access_text);

// What stands at a path, and for a file its last-write time as a time text,
// learned without opening it. `other` is neither a file nor a directory: a
// device, a pipe or a socket, which has no content to merge. `link` is a
// symbolic link, a junction or another reparse point, never looked through.
enum class EntryKind { missing, file, directory, link, other, unreadable };
struct EntryStamp {
    EntryKind kind = EntryKind::unreadable;
    Text last_write_text;  // for a file only
    // For a file, on POSIX systems: the owner, group and permission bits that
    // a copy replacing it takes.
    uint32_t owner = 0, group = 0, permissions = 0;
};
// At a path the operator gave, links in it followed.
EntryStamp read_entry_stamp(const Text& path);
// At the entry `name` of an open directory, a link taken for what it is.
EntryStamp read_entry_stamp(const Directory& directory, const Text& name);

// Reads a date and time such as "2024-06-15 08:30:00", "20240615083000" or
// "2024年6月15日8时30分0秒", full-width forms included, in code page 936 on
// every platform (the time texts of the file layer are ASCII). Never fails: a text that
// is no valid date and time gives min_date_time.
DateTime text_to_date_time(const Text& text);

// One part of a point in time, to the nearest second, after clamping it to
// [min_date_time, max_date_time].
int32_t date_time_part(DateTime value, DateTimePart part);
