// The merge's decisions and texts, checked byte for byte in code page 936.
#include "merge/merge_rules.h"

#include "expected_texts.h"

#include <gtest/gtest.h>

namespace {

MergeReport report_of(int32_t copied_new, int32_t kept_existing, int32_t replaced_older)
{
    MergeReport report;
    report.counters = {copied_new, kept_existing, replaced_older, 0};
    return report;
}

TEST(MergeTexts, AreCodePage936Bytes)
{
    EXPECT_EQ(merge_texts::confirmation, expected::confirmation);
    EXPECT_EQ(merge_texts::main_missing, expected::main_missing);
    EXPECT_EQ(merge_texts::secondary_missing, expected::secondary_missing);
}

TEST(SummaryText, ShowsTheThreeCountsOnFourLines)
{
    // The 3/1/2 case spelt out whole, without the helper, so that the helper is checked too.
    EXPECT_EQ(summary_text(report_of(3, 1, 2)),
              "\xBA\xCF\xC6\xB4\xCD\xEA\xB3\xC9\xA3\xA1\r\n"
              "\xD2\xC6\xB6\xAF\xCE\xB4\xD6\xD8\xC3\xFB\xCA\xFD\xC1\xBF\xCE\xAA:3\r\n"
              "\xD6\xD8\xC3\xFB,\xB5\xAB\xB2\xBB\xD2\xC6\xB6\xAF\xB5\xC4\xCA\xFD\xC1\xBF\xCE\xAA:1\r\n"
              "\xD6\xD8\xC3\xFB,\xD2\xC6\xB6\xAF\xB5\xC4\xCA\xFD\xC1\xBF\xCE\xAA:2");
    EXPECT_EQ(summary_text(report_of(0, 0, 0)), expected::summary(0, 0, 0));
    EXPECT_EQ(summary_text(report_of(2147483647, -1, 10)), expected::summary(2147483647, -1, 10));
}

TEST(SummaryText, NamesTheFirstTenFailuresAndMarksTheRest)
{
    MergeReport report;
    report.record(EntryOutcome::copied_new, "a");
    for (char letter = 'A'; letter < 'A' + 12; ++letter)
        report.record(EntryOutcome::failed, Text(40, letter));
    report.record(EntryOutcome::kept_existing, "b");

    Text twelve_failures = expected::summary(1, 1, 0) + "\r\n" + expected::failure_line + "12";
    for (char letter = 'A'; letter < 'A' + 10; ++letter)
        twelve_failures += "\r\n" + Text(40, letter);
    twelve_failures += "\r\n" + expected::ellipsis;
    EXPECT_EQ(summary_text(report), twelve_failures);

    MergeReport one_failure;
    one_failure.record(EntryOutcome::failed, "x");
    EXPECT_EQ(summary_text(one_failure), expected::summary(0, 0, 0) + "\r\n" + expected::failure_line + "1\r\nx");
}

TEST(IsMergeName, CountsBytesNotCharacters)
{
    EXPECT_TRUE(is_merge_name(Text(40, 'a')));
    EXPECT_FALSE(is_merge_name(Text(39, 'a')));
    EXPECT_FALSE(is_merge_name(Text(41, 'a')));
    Text twenty_chinese;
    for (int i = 0; i < 20; ++i)
        twenty_chinese += "\xB4\xF3";  // 大
    EXPECT_TRUE(is_merge_name(twenty_chinese));
}

TEST(IsNewer, ComparesFromTheYearDown)
{
    struct Case {
        const char* secondary;
        const char* main;
        bool newer;
    };
    for (const Case& c : {
             Case{"2024-06-15 08:30:00", "2024-06-15 08:30:00", false},
             Case{"2024-06-15 08:30:01", "2024-06-15 08:30:00", true},
             Case{"2024-06-15 08:29:59", "2024-06-15 08:30:00", false},
             Case{"2023-06-15 08:30:00", "2024-06-15 08:30:00", false},
             Case{"2023-12-31 23:59:59", "2024-01-01 00:00:00", false},
             Case{"2024-01-01 00:00:00", "2023-12-31 23:59:59", true},
             Case{"2024-06-15 08:30:00", "garbage", true},
             Case{"garbage", "2024-06-15 08:30:00", false},
             Case{"garbage", "other garbage", false},
         }) {
        EXPECT_EQ(is_newer(c.secondary, c.main), c.newer) << c.secondary << " vs " << c.main;
    }
}

}  // namespace
