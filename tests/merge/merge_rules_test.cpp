// The merge's decisions and texts, checked byte for byte in code page 936.
#include "merge/merge_rules.h"

#include <gtest/gtest.h>

namespace {

// The four summary lines as the operator reads them, spelt in bytes so that
// the test does not depend on the compiler's character set.
const Text line_1 = "\xBA\xCF\xC6\xB4\xCD\xEA\xB3\xC9\xA3\xA1";  // 合拼完成！
const Text line_2 = "\xD2\xC6\xB6\xAF\xCE\xB4\xD6\xD8\xC3\xFB\xCA\xFD\xC1\xBF\xCE\xAA:";
const Text line_3 = "\xD6\xD8\xC3\xFB,\xB5\xAB\xB2\xBB\xD2\xC6\xB6\xAF\xB5\xC4\xCA\xFD\xC1\xBF\xCE\xAA:";
const Text line_4 = "\xD6\xD8\xC3\xFB,\xD2\xC6\xB6\xAF\xB5\xC4\xCA\xFD\xC1\xBF\xCE\xAA:";
const Text failure_line = "\xB4\xA6\xC0\xED\xCA\xA7\xB0\xDC\xB5\xC4\xCA\xFD\xC1\xBF\xCE\xAA:";

MergeReport report_of(int32_t copied_new, int32_t kept_existing, int32_t replaced_older)
{
    MergeReport report;
    report.counters = {copied_new, kept_existing, replaced_older, 0};
    return report;
}

TEST(MergeTexts, AreCodePage936Bytes)
{
    EXPECT_EQ(Text(merge_texts::confirmation),
              "\xB4\xCE\xC7\xF8\xC4\xBF\xC2\xBC\xCE\xC4\xBC\xFE\xBD\xAB\xBB\xE1\xBA\xCF\xB2\xA2\xB5\xBD"
              "\xD6\xF7\xC7\xF8\xC4\xBF\xC2\xBC,\xCA\xC7\xB7\xF1\xC8\xB7\xC8\xCF\xB2\xD9\xD7\xF7\xA3\xBF");
    EXPECT_EQ(Text(merge_texts::main_missing), "\xD6\xF7\xC7\xF8\xB2\xBB\xB4\xE6\xD4\xDA");
    EXPECT_EQ(Text(merge_texts::secondary_missing), "\xB7\xD6\xC7\xF8\xB2\xBB\xB4\xE6\xD4\xDA");
}

TEST(SummaryText, ShowsTheThreeCountsOnFourLines)
{
    EXPECT_EQ(summary_text(report_of(3, 1, 2)),
              line_1 + "\r\n" + line_2 + "3\r\n" + line_3 + "1\r\n" + line_4 + "2");
    EXPECT_EQ(summary_text(report_of(0, 0, 0)),
              line_1 + "\r\n" + line_2 + "0\r\n" + line_3 + "0\r\n" + line_4 + "0");
    EXPECT_EQ(summary_text(report_of(2147483647, -1, 10)),
              line_1 + "\r\n" + line_2 + "2147483647\r\n" + line_3 + "-1\r\n" + line_4 + "10");
}

TEST(SummaryText, NamesTheFirstTenFailuresAndMarksTheRest)
{
    MergeReport report;
    report.record(EntryOutcome::copied_new, "a");
    for (char letter = 'A'; letter < 'A' + 12; ++letter)
        report.record(EntryOutcome::failed, Text(40, letter));
    report.record(EntryOutcome::kept_existing, "b");

    Text expected = line_1 + "\r\n" + line_2 + "1\r\n" + line_3 + "1\r\n" + line_4 + "0\r\n" + failure_line + "12";
    for (char letter = 'A'; letter < 'A' + 10; ++letter)
        expected += "\r\n" + Text(40, letter);
    expected += "\r\n\xA1\xAD\xA1\xAD";  // ……
    EXPECT_EQ(summary_text(report), expected);

    MergeReport one_failure;
    one_failure.record(EntryOutcome::failed, "x");
    EXPECT_EQ(summary_text(one_failure),
              line_1 + "\r\n" + line_2 + "0\r\n" + line_3 + "0\r\n" + line_4 + "0\r\n" + failure_line + "1\r\nx");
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
