// The merge's decisions and texts, checked byte for byte: code page 936 on
// Windows, UTF-8 elsewhere.
#include "merge/engine/merge_rules.h"
#include "merge/engine/undo.h"

#include "expected_texts.h"
#include "merge/platform/file_ops.h"

#include <gtest/gtest.h>

namespace {

MergeReport report_of(int32_t copied_new, int32_t kept_existing, int32_t replaced_older)
{
    MergeReport report;
    report.counts = {copied_new, kept_existing, replaced_older, 0};
    return report;
}

TEST(MergeTexts, AreInThePlatformsEncoding)
{
    EXPECT_EQ(merge_texts::confirmation, expected::confirmation);
    EXPECT_EQ(merge_texts::main_missing, expected::main_missing);
    EXPECT_EQ(merge_texts::secondary_missing, expected::secondary_missing);
}

TEST(SummaryText, ShowsTheThreeCountsOnFourLines)
{
#ifdef _WIN32
    // The 3/1/2 case spelt out in code page 936 bytes, so that the helper's conversion is checked too.
    EXPECT_EQ(summary_text(report_of(3, 1, 2)),
              "\xBA\xCF\xC6\xB4\xCD\xEA\xB3\xC9\xA3\xA1\r\n"
              "\xD2\xC6\xB6\xAF\xCE\xB4\xD6\xD8\xC3\xFB\xCA\xFD\xC1\xBF\xCE\xAA:3\r\n"
              "\xD6\xD8\xC3\xFB,\xB5\xAB\xB2\xBB\xD2\xC6\xB6\xAF\xB5\xC4\xCA\xFD\xC1\xBF\xCE\xAA:1\r\n"
              "\xD6\xD8\xC3\xFB,\xD2\xC6\xB6\xAF\xB5\xC4\xCA\xFD\xC1\xBF\xCE\xAA:2");
#endif
    EXPECT_EQ(summary_text(report_of(3, 1, 2)), expected::summary(3, 1, 2));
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

// A stopped run says so first, where a complete one says it is complete; the counts follow alike.
TEST(SummaryText, AStoppedRunSaysSoOnItsFirstLine)
{
    const Text complete = summary_text(report_of(3, 1, 2));
    const Text stopped = summary_text(report_of(3, 1, 2), {}, RunEnd::stopped);
    const Text interrupted = expected::platform_text(u8"合并已中断,未完成");
    EXPECT_EQ(stopped.substr(0, stopped.find("\r\n")), interrupted);
    EXPECT_EQ(stopped.substr(stopped.find("\r\n")), complete.substr(complete.find("\r\n")));

    const Text undo_stopped = undo_summary_text(UndoReport{}, RunEnd::stopped);
    EXPECT_EQ(undo_stopped.substr(0, undo_stopped.find("\r\n")), expected::platform_text(u8"撤销已中断,未完成"));
}

// Names are counted in code page 936 bytes on every platform: a Chinese
// character counts two, whether the name is held as ANSI or as UTF-8.
TEST(IsMergeName, CountsCodePage936Bytes)
{
    const auto repeated = [](const Text& piece, int times) {
        Text text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    const Text chinese = expected::platform_text(u8"大");
    EXPECT_TRUE(is_merge_name(Text(40, 'a')));
    EXPECT_FALSE(is_merge_name(Text(39, 'a')));
    EXPECT_FALSE(is_merge_name(Text(41, 'a')));
    EXPECT_TRUE(is_merge_name(repeated(chinese, 20)));
    EXPECT_TRUE(is_merge_name(repeated(chinese, 10) + Text(20, 'x')));
    EXPECT_FALSE(is_merge_name(repeated(chinese, 19) + "x"));
    EXPECT_FALSE(is_merge_name(repeated(chinese, 21)));
}

#ifndef _WIN32
// A UTF-8 name with characters that code page 936 lacks is no merge name,
// whatever its length; so is a name that is no UTF-8 at all.
TEST(IsMergeName, RefusesNamesWithoutACodePage936Form)
{
    Text emoji;
    for (int i = 0; i < 10; ++i)
        emoji += u8"😀";  // 40 bytes of UTF-8
    EXPECT_FALSE(is_merge_name(emoji));
    EXPECT_FALSE(is_merge_name(Text(39, 'a') + "\xFF"));
    EXPECT_EQ(code_page_936_length(u8"€大a"), 4u);
}
#endif

// Only a time that reads back as itself, in the years 100 to 9999, is weighed.
TEST(IsComparableTime, TakesOnlyTimesThatReadBackAsThemselves)
{
    for (const char* time : {"2024-06-15 08:30:00", "0100-01-01 00:00:00", "9999-12-31 00:00:00", "2024-02-29 23:59:59"})
        EXPECT_TRUE(is_comparable_time(time)) << time;
    for (const char* time : {"", "12110-01-01 00:00:00", "0099-12-31 23:59:59", "9999-12-31 00:00:01",
                             "2023-02-29 00:00:00", "2024-13-01 00:00:00", "2024-06-15 24:00:00",
                             "                   ", "2024-06-15T08:30:00", "20240615083000"})
        EXPECT_FALSE(is_comparable_time(time)) << time;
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
