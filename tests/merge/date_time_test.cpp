// Parsing time texts and taking points in time apart.
#include "merge/text/date_time.h"

#include "expected_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

struct Fields {
    int32_t year, month, day, hour, minute, second;
};

// Gathers all six parts, so a test can compare a whole moment at once.
Fields fields_of(DateTime value)
{
    return {date_time_part(value, DateTimePart::year),   date_time_part(value, DateTimePart::month),
            date_time_part(value, DateTimePart::day),    date_time_part(value, DateTimePart::hour),
            date_time_part(value, DateTimePart::minute), date_time_part(value, DateTimePart::second)};
}

void expect_fields(DateTime value, Fields expected)
{
    // Each field is checked with EXPECT, so every field that differs is reported, not only the
    // first.
    const Fields got = fields_of(value);
    EXPECT_EQ(got.year, expected.year);
    EXPECT_EQ(got.month, expected.month);
    EXPECT_EQ(got.day, expected.day);
    EXPECT_EQ(got.hour, expected.hour);
    EXPECT_EQ(got.minute, expected.minute);
    EXPECT_EQ(got.second, expected.second);
}

// Day 45458 counted from day zero (1899-12-30, as the tests below show), plus 8 h 30 min: 8*3600 +
// 30*60 = 30600 seconds out of 86400.
const DateTime june_15_2024_0830 = 45458.0 + 30600.0 / 86400.0;

TEST(TextToDateTime, RejectedTextsGiveTheLowerBound)
{
    // Each text breaks one rule: an impossible date, a two-digit year, no day, a leading space,
    // trailing letters, a month, hour, minute or second out of range. The unit-spelt text is
    // refused only for the space after the day unit; without it, the same spelling reads as the
    // moment in the next test.
    for (const Text& text : std::initializer_list<Text>{
             "",
             "2024-02-30 10:00:00",
             "2023-02-29 00:00:00",
             "99-01-01 00:00:00",
             "2024-06",
             " 2024-06-15 08:30:00",
             "2024-06-15 08:30:00xyz",
             "2024-13-01 00:00:00",
             "2024-06-15 24:00:00",
             "2024-06-15 08:60:00",
             "2024-06-15 08:30:60",
             expected::code_page_936(u8"2024年6月15日 8时30分0秒"),
             "\xB4",  // a lone lead byte folds to nothing
         }) {
        EXPECT_EQ(text_to_date_time(text), min_date_time) << '"' << text << '"';
    }
}

TEST(TextToDateTime, SpellingsOfTheSameMomentAgree)
{
    // Text after a unit character is ignored here ("秒xyz"), while "08:30:00xyz" without that unit
    // is refused in the test above. Full-width digits and separators read like ASCII ones.
    for (const Text& text : std::initializer_list<Text>{
             "2024-06-15 08:30:00",
             "20240615083000",
             expected::code_page_936(u8"2024年6月15日8时30分0秒"),
             expected::code_page_936(u8"2024-06-15 08:30:00秒xyz"),
             expected::code_page_936(u8"２０２４－０６－１５　０８：３０：００"),
             "2024.06.15 08.30.00",
         }) {
        EXPECT_DOUBLE_EQ(text_to_date_time(text), june_15_2024_0830) << '"' << text << '"';
    }
}

TEST(TextToDateTime, MissingTimeFieldsAreZero)
{
    // One-digit fields are accepted, a missing time reads as midnight, and a trailing space is
    // accepted, though a leading one is not.
    expect_fields(text_to_date_time("2024-6-5 8:3:9"), {2024, 6, 5, 8, 3, 9});
    expect_fields(text_to_date_time("2024/06/15"), {2024, 6, 15, 0, 0, 0});
    expect_fields(text_to_date_time("2024-06-15 "), {2024, 6, 15, 0, 0, 0});
    expect_fields(text_to_date_time("2024-02-29 23:59:59"), {2024, 2, 29, 23, 59, 59});
}

TEST(TextToDateTime, DaysBeforeTheEpochSubtractTheTimeOfDay)
{
    EXPECT_DOUBLE_EQ(text_to_date_time("1899-12-30 00:00:00"), 0.0);
    // 1899-12-29 is day -1, and 06:00 is 0.25 of a day; before day zero the fraction is taken
    // away, giving -1 - 0.25 = -1.25, not -0.75.
    EXPECT_DOUBLE_EQ(text_to_date_time("1899-12-29 06:00:00"), -1.25);
    EXPECT_DOUBLE_EQ(text_to_date_time("0100-01-01 00:00:00"), min_date_time);
    EXPECT_DOUBLE_EQ(text_to_date_time("9999-12-31 00:00:00"), max_date_time);
    // 2 days to 1900-01-01, then 31 for January and 28 for February: 2 + 31 + 28 = 61, so 1900 is
    // not counted as a leap year.
    EXPECT_DOUBLE_EQ(text_to_date_time("1900-03-01 00:00:00"), 61.0);
}

TEST(DateTimePart, TakesApartKnownValues)
{
    expect_fields(0.0, {1899, 12, 30, 0, 0, 0});
    expect_fields(-1.25, {1899, 12, 29, 6, 0, 0});
    // Noon on the last day, 2958465.5, reads back as that day's midnight, as the text form does in
    // the test below.
    expect_fields(2958465.5, {9999, 12, 31, 0, 0, 0});
    expect_fields(min_date_time, {100, 1, 1, 0, 0, 0});
    // A huge negative value and NaN both come back as the lower bound's fields.
    expect_fields(-1e300, {100, 1, 1, 0, 0, 0});
    expect_fields(NAN, {100, 1, 1, 0, 0, 0});
    expect_fields(june_15_2024_0830, {2024, 6, 15, 8, 30, 0});
    // Less than half a second before midnight rounds to the next day.
    expect_fields(45459.0 - 0.4 / 86400.0, {2024, 6, 16, 0, 0, 0});
    // The time of day is rounded to the nearest second: 0.4 s before midnight moves to the next
    // day, 0.6 s before stays at 23:59:59.
    expect_fields(45459.0 - 0.6 / 86400.0, {2024, 6, 15, 23, 59, 59});
}

TEST(DateTimePart, TimesBeyondTheBoundsComeBackAsThatMidnight)
{
    expect_fields(text_to_date_time("9999-12-31 12:00:00"), {9999, 12, 31, 0, 0, 0});
    expect_fields(text_to_date_time("0100-01-01 12:00:00"), {100, 1, 1, 0, 0, 0});
}

// Every day of the calendar's range, at a time that exercises every field,
// comes back as the fields it was made from.
TEST(DateTimePart, RoundTripsEveryDayInRange)
{
    int32_t checked = 0;
    // Each year from 1801 to 2100 is checked; elsewhere the step is 7. From 100, steps of 7 land
    // exactly on 1801 (100 + 243*7), and from 2100 on the step is 7 again.
    for (int32_t year = 100; year <= 9999; year += (year < 2100 && year > 1800) ? 1 : 7) {
        for (int32_t month = 1; month <= 12; ++month) {
            for (int32_t day = 1; day <= 31; ++day) {
                char text[32];
                // The time varies with day and month so every value of each field comes up; e.g.
                // December 31 gives 217%24 = 1 h, 403%60 = 43 min, 91%60 = 31 s.
                const int32_t hour = (day * 7) % 24, minute = (day * 13) % 60, second = (month * 5 + day) % 60;
                std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour,
                              minute, second);
                const DateTime value = text_to_date_time(text);
                // The Gregorian rule, applied to every year from 100 on: 1900 is no leap year,
                // 2000 is.
                const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
                const int32_t length = month == 2 ? (leap ? 29 : 28) : (month == 4 || month == 6 || month == 9 || month == 11) ? 30 : 31;
                // A day past the month's length, such as February 30, must be refused with the
                // lower bound.
                if (day > length) {
                    ASSERT_EQ(value, min_date_time) << text;
                    continue;
                }
                if (year == 100 && month == 1 && day == 1)
                    continue;  // past the lower clamp bound; covered above
                const Fields got = fields_of(value);
                ASSERT_TRUE(got.year == year && got.month == month && got.day == day && got.hour == hour &&
                            got.minute == minute && got.second == second)
                    << text << " came back as " << got.year << '-' << got.month << '-' << got.day << ' '
                    << got.hour << ':' << got.minute << ':' << got.second;
                ++checked;
            }
        }
    }
    // Guards against a loop that skips or refuses nearly everything and so checks too little.
    EXPECT_GT(checked, 100000);
}

}  // namespace
