// The date and time arithmetic that compares time stamps: parsing a time
// text and taking a point in time apart. Pure code, shared by every platform.
#pragma once

#include "merge/text/text.h"

#include <cstdint>

// A point in time as days since 1899-12-30 00:00:00 (the OLE Automation date),
// proleptic Gregorian. The fraction is the time of day; before day 0 it is
// subtracted rather than added, so -1.25 is 1899-12-29 06:00:00.
using DateTime = double;

constexpr DateTime min_date_time = -657434.0;  // 100-01-01 00:00:00
constexpr DateTime max_date_time = 2958465.0;  // 9999-12-31 00:00:00

enum class DateTimePart { year, month, day, hour, minute, second };

// Reads a date and time such as "2024-06-15 08:30:00", "20240615083000" or
// "2024年6月15日8时30分0秒", full-width forms included, in code page 936 on
// every platform (the time texts of the file layer are ASCII). Never fails: a text that
// is no valid date and time gives min_date_time.
DateTime text_to_date_time(const Text& text);

// One part of a point in time, to the nearest second, after clamping it to
// [min_date_time, max_date_time].
int32_t date_time_part(DateTime value, DateTimePart part);
