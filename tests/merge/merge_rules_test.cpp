// The merge's decisions and texts, checked byte for byte: code page 936 on
// Windows, UTF-8 elsewhere.
#include "merge/engine/merge_log.h"
#include "merge/engine/merge_rules.h"
#include "merge/engine/undo.h"

#include "expected_texts.h"
#include "merge/platform/file_ops.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace {

// Sets the counts directly, without recording entries, so the summary has no failure lines; the
// fourth count is left at zero.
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
    // The counts are printed as given: the largest int32 and even -1 appear unchanged.
    EXPECT_EQ(summary_text(report_of(2147483647, -1, 10)), expected::summary(2147483647, -1, 10));
}

TEST(SummaryText, NamesTheFirstTenFailuresAndMarksTheRest)
{
    MergeReport report;
    report.record(EntryOutcome::copied_new, "a");
    // Twelve failures share one reason, so they make a single group of 12; each name is 40 bytes
    // of one letter.
    for (char letter = 'A'; letter < 'A' + 12; ++letter)
        report.record(EntryOutcome::failed, Text(40, letter), merge_texts::directory_in_the_way);
    report.record(EntryOutcome::kept_existing, "b");

    // The counts line shows 1 and 1 from the copied and kept entries, then one group line with its
    // next step, then the names.
    Text twelve_failures = expected::summary(1, 1, 0) + "\r\n" + expected::failure_line + "12" +
                           expected::platform_text(u8"\r\n  12 个:同名的是目录,不是文件\r\n      下一步:"
                                                   u8"同名的目录保持不动;确需合并的,先把目录移走或改名,再运行一次"
                                                   u8"\r\n失败的文件:");
    for (char letter = 'A'; letter < 'A' + 10; ++letter)
        twelve_failures += "\r\n" + Text(40, letter);
    // Only the first ten names (A to J) are listed; the ellipsis stands in for K and L.
    twelve_failures += "\r\n" + expected::ellipsis;
    EXPECT_EQ(summary_text(report), twelve_failures);

    // A reason the tool does not know, with no system error, has no next step.
    MergeReport one_failure;
    one_failure.record(EntryOutcome::failed, "x", "why");
    // A single failure: its group line and its name, with no next-step line between them.
    EXPECT_EQ(summary_text(one_failure), expected::summary(0, 0, 0) + "\r\n" + expected::failure_line + "1\r\n  1 " +
                                             expected::platform_text(u8"个:why\r\n失败的文件:\r\nx"));
}

// The system errors the next steps are chosen by, as each platform gives them.
struct SystemErrors {
    std::error_code denied, full, held, other;
    std::error_code held_otherwise;  // a second error of a file held (Windows); `held` again elsewhere
};
#ifdef _WIN32
// On Windows a file held by another program shows up as two different errors; the CRC error is one
// no next step is tied to.
const SystemErrors system_errors{system_error(ERROR_ACCESS_DENIED), system_error(ERROR_DISK_FULL),
                                 system_error(ERROR_SHARING_VIOLATION), system_error(ERROR_CRC),
                                 system_error(ERROR_LOCK_VIOLATION)};
#else
// POSIX has one error for a held file, so both held fields are the same here, and the grouping
// test's two held groups become one error.
const SystemErrors system_errors{system_error(EACCES), system_error(ENOSPC), system_error(EWOULDBLOCK),
                                 system_error(EIO), system_error(EWOULDBLOCK)};
#endif

// Each kind of reason with a clear way out has its next step, and only those.
TEST(ReasonKind, GivesTheNextStepWhereThereIsAClearOne)
{
    // Built as a held failure is recorded: the tool's own words followed by the system's text for
    // the error.
    const Text held = merge_texts::held_elsewhere + error_text(system_errors.held);
    struct Case {
        Text reason;
        std::error_code error;
        const char* next_step;  // UTF-8; null for none
    };
    // The tool's reason decides the step before the error does: out_of_space with a full disk
    // names the main area's disk, while the bare disk-full text gets the general step. A secondary
    // link keeps its step whatever error comes with it.
    const Case cases[] = {
        {merge_texts::out_of_space, system_errors.full, u8"腾出主区所在磁盘的空间,再运行一次"},
        {merge_texts::no_files_left, system_errors.full,
         u8"删掉主区所在磁盘上不需要的文件,腾出文件数(df -i 可以查看),再运行一次"},
        {held, system_errors.held, u8"先停掉游戏服务器(或占用这些文件的程序),再运行一次"},
        {error_text(unreadable_for_the_account()), unreadable_for_the_account(),
         u8"用 chown -R 把次区目录里的文件交给游戏账号(主区目录的所有者),再运行一次"},
        {error_text(unreadable_for_the_group()), unreadable_for_the_group(),
         u8"确认同组的账号都可以读取这些文件后,用 chmod -R g+r 放宽次区文件的读权限,再运行一次"},
        {error_text(unreadable_for_everybody()), unreadable_for_everybody(),
         u8"确认所有账号都可以读取这些文件后,用 chmod -R o+r 放宽次区文件的读权限,再运行一次"},
        {error_text(owner_unknown_to_the_system()), owner_unknown_to_the_system(),
         u8"用 chown 把主区目录交给游戏账号,或在本机建立主区目录所有者的账号,再运行一次"},
        {merge_texts::secondary_link, system_errors.other,
         u8"次区的链接不会被跟随;确需合并的,先把链接换成它指向的真正文件,再运行一次"},
        {merge_texts::main_link, {}, u8"主区的链接不会被覆盖;确需合并的,先删掉主区的这些链接,再运行一次"},
        {merge_texts::time_out_of_range, {}, u8"先改正这些文件的修改时间,再运行一次"},
        {undo_texts::changed_since, {},
         u8"合并后又被改过的文件撤销时不动;确需改回的,请逐个查看后手工处理(被覆盖的旧文件在备份目录中)"},
        {error_text(system_errors.full), system_errors.full, u8"腾出磁盘空间,再运行一次"},
        {error_text(system_errors.denied), system_errors.denied,
         u8"换一个有权读取次区、写入主区的账号(Linux 上的 root,Windows 上的管理员),再运行一次"},
        {merge_texts::not_a_regular_file, {}, nullptr},
        {merge_texts::name_not_text, system_errors.other, nullptr},
        {undo_texts::kept_file_missing, {}, nullptr},
        {error_text(system_errors.other), system_errors.other, nullptr},
    };
    for (const Case& c : cases) {
        const ReasonKind kind = reason_kind(c.reason, c.error);
        // A null step is compared as a pointer, so that no null pointer is ever turned into a
        // Text.
        if (!c.next_step)
            EXPECT_EQ(kind.next_step, nullptr) << c.reason;
        else
            EXPECT_EQ(Text(kind.next_step ? kind.next_step : ""), expected::platform_text(c.next_step)) << c.reason;
    }
}

// Kinds, not texts: the tool's reason whatever error came with it, the
// system's error whatever it says of the file, and a held file however the
// system put it, each count once; the most frequent come first, at most four
// lines of kinds, the rest summed up on the last.
TEST(SummaryText, GroupsTheFailuresByKindMostFrequentFirst)
{
    MergeReport report;
    // Records a number of failures with one reason and error, each under a 40-byte name.
    const auto fail = [&](int times, const Text& reason, const std::error_code& error = {}) {
        for (int i = 0; i < times; ++i)
            report.record(EntryOutcome::failed, Text(40, 'f'), reason, error);
    };
    fail(1, merge_texts::secondary_link);
    // Same reason as the line above, but with an error: both count as one kind, so the secondary
    // links make a group of 3.
    fail(2, merge_texts::secondary_link, system_errors.other);
    fail(2, merge_texts::held_elsewhere + error_text(system_errors.held), system_errors.held);
    // A different error on Windows, yet grouped with the held failures above: 2 + 2 = 4.
    fail(2, merge_texts::held_elsewhere + error_text(system_errors.held_otherwise), system_errors.held_otherwise);
    fail(5, error_text(unreadable_for_the_account()), unreadable_for_the_account());
    fail(1, merge_texts::out_of_space, system_errors.full);
    fail(1, error_text(system_errors.other), system_errors.other);
    // The out-of-space, other-error and "why" failures are one each, too few to show; they are
    // summed on the fourth line as 3 failures of 3 kinds. The total is 5 + 4 + 3 + 3 = 15.
    fail(1, "why");
    report.record(EntryOutcome::copied_new, "n");

    const Text summary = summary_text(report);
    const Text expected_lines =
        expected::summary(1, 0, 0) + "\r\n" + expected::failure_line + "15" +
        expected::platform_text(u8"\r\n  5 个:主区目录的所有者无权读取这个文件,不复制"
                                u8"\r\n      下一步:用 chown -R 把次区目录里的文件交给游戏账号(主区目录的所有者),再运行一次"
                                u8"\r\n  4 个:另一个程序正占用这个文件,未等待它放开"
                                u8"\r\n      下一步:先停掉游戏服务器(或占用这些文件的程序),再运行一次"
                                u8"\r\n  3 个:是链接,未复制(链接指向次区目录之外也未可知)"
                                u8"\r\n      下一步:次区的链接不会被跟随;确需合并的,先把链接换成它指向的真正文件,再运行一次"
                                u8"\r\n  3 个:其他 3 种原因"
                                u8"\r\n失败的文件:");
    // Only the counts and group lines are compared; the list of names after them is left out.
    EXPECT_EQ(summary.substr(0, expected_lines.size()), expected_lines);

    // Four kinds are shown one by one.
    MergeReport four;
    for (const char* reason : {"a", "b", "c", "d"})
        four.record(EntryOutcome::failed, "x", reason);
    // With exactly four kinds nothing is summed; each gets its own line. Every group line starts
    // with a line break.
    EXPECT_EQ(four.reasons().lines(), expected::platform_text(u8"\r\n  1 个:a\r\n  1 个:b\r\n  1 个:c\r\n  1 个:d"));
}

// An undo's summary groups what it left and what failed alike.
TEST(UndoSummaryText, GroupsWhatWasLeftAndWhatFailed)
{
    // An undo report counts 1 removed, 0 restored, 2 left and 1 failed. The two left entries group
    // as 2 and come first, ahead of the single held failure.
    UndoReport report;
    report.record(UndoOutcome::left, "l1", undo_texts::changed_since);
    report.record(UndoOutcome::left, "l2", undo_texts::changed_since);
    report.record(UndoOutcome::failed, "f", merge_texts::held_elsewhere + error_text(system_errors.held),
                  system_errors.held);
    report.record(UndoOutcome::removed, "r");
    // The closing list names both left and failed entries, in the order they were recorded.
    EXPECT_EQ(undo_summary_text(report),
              expected::platform_text(u8"撤销完成！\r\n删除合并新增的文件数量为:1\r\n恢复被覆盖的文件数量为:0"
                                      u8"\r\n合并后已改动、未撤销的数量为:2\r\n处理失败的数量为:1"
                                      u8"\r\n  2 个:合并后已被改动,保留不动"
                                      u8"\r\n      下一步:合并后又被改过的文件撤销时不动;确需改回的,请逐个查看后手工处理"
                                      u8"(被覆盖的旧文件在备份目录中)"
                                      u8"\r\n  1 个:另一个程序正占用这个文件,未等待它放开"
                                      u8"\r\n      下一步:先停掉游戏服务器(或占用这些文件的程序),再运行一次"
                                      u8"\r\n未撤销的文件:\r\nl1\r\nl2\r\nf"));
}

// The preview says plainly whether the copies fit, and by how much they do not.
TEST(PreviewText, SaysWhetherTheCopiesFit)
{
    // Every preview in this test replaces one file. The counts of new files and added files are
    // set to the same value.
    const auto needs_of = [](uint64_t new_bytes, uint64_t growth, uint64_t files, uint64_t bytes_available,
                             std::optional<uint64_t> files_available) {
        MergeNeeds needs;
        needs.new_files = files;
        needs.files_added = files;
        needs.new_bytes = new_bytes;
        needs.replacements = 1;
        needs.growth_bytes = growth;
        needs.bytes_available = bytes_available;
        needs.files_available = files_available;
        return needs;
    };
    // The verdict is the text after the last line break.
    const auto last_line = [](const Text& text) { return text.substr(text.rfind("\r\n") + 2); };
    struct Case {
        MergeNeeds needs;
        const char* verdict;
    };
    // The free space could not be read, so the verdict reports that error instead of a fit.
    MergeNeeds unreadable = needs_of(4096, 0, 1, 1 << 20, 10);
    unreadable.room_error = system_errors.other;
    MergeNeeds unmeasured = needs_of(4096, 0, 1, 1 << 20, 10);
    // Two files of unknown size: 4096 bytes needed against 1 MB free cannot settle the question.
    unmeasured.unmeasured = 2;
    MergeNeeds unmeasured_short = needs_of(4 << 20, 0, 1, 1 << 20, 10);
    // Here the known 4 MB already exceeds the 1 MB free, so the verdict is "short by 3 MB" despite
    // the unknown sizes.
    unmeasured_short.unmeasured = 2;
    // Need is new bytes plus growth: 4096 + 4096 = 8192 fits exactly in 8192, and 4097 growth is
    // short by 1 byte. 3 MB against 1 MB is short by 2097152 bytes, and 120 files against 100 are
    // short by 20. With no file limit (nullopt), the file count is never short.
    const Case cases[] = {
        {needs_of(4096, 4096, 1, 8192, 1), u8"结论:放得下"},
        {needs_of(4096, 0, 3, 1 << 30, std::nullopt), u8"结论:放得下"},
        {needs_of(4096, 4097, 1, 8192, 1), u8"结论:放不下,空间还差 1 字节"},
        {needs_of(3 << 20, 0, 1, 1 << 20, 1), u8"结论:放不下,空间还差 2.0 MB(2097152 字节)"},
        {needs_of(4096, 0, 120, 1 << 30, 100), u8"结论:放不下,文件数(inode)还差 20 个"},
        {needs_of(3 << 20, 0, 120, 1 << 20, 100),
         u8"结论:放不下,空间还差 2.0 MB(2097152 字节);文件数(inode)还差 20 个"},
        {unmeasured, u8"结论:放不放得下无法断定(有文件的大小读不出来)"},
        {unmeasured_short, u8"结论:放不下,空间还差 3.0 MB(3145728 字节)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(last_line(preview_text(c.needs, 0, 0)), expected::platform_text(c.verdict));
    EXPECT_EQ(last_line(preview_text(unreadable, 0, 0)),
              expected::platform_text(u8"主区所在磁盘的可用空间读不出来(") + error_text(system_errors.other) +
                  expected::platform_text(u8"),放不放得下无法判断"));

    // The whole of one, and where a file system sets no limit on files, nothing of them.
    EXPECT_EQ(preview_text(needs_of(12288, 1024, 3, 1 << 20, 50), 7, 2),
              expected::platform_text(u8"不参与合并的名称:7 个(名称不是 40 字节的文件 5 个,目录 2 个)"
                                      u8"\r\n合并需要:新文件 3 个,占 12.0 KB;覆盖的文件 1 个,多占 1.0 KB;"
                                      u8"合计 13.0 KB(13312 字节),用掉文件数(inode) 3 个"
                                      u8"\r\n开始时主区所在磁盘:可用 1.0 MB(1048576 字节),还能新建 50 个文件"
                                      u8"\r\n结论:放得下"));
    const Text unlimited = preview_text(needs_of(12288, 1024, 3, 1 << 20, std::nullopt), 0, 0);
    // With no file limit, the disk line has no word about new files.
    EXPECT_EQ(unlimited.find(expected::platform_text(u8"新建")), Text::npos) << unlimited;
}

TEST(SizeText, RoundsToOneDecimalOfTheLargestUnit)
{
    // Below 1024 the size is shown in bytes. 1048575 rounds to 1024.0 KB but stays in KB.
    // UINT64_MAX is about 2^64 / 2^50 = 16384 PB, so PB is the largest unit.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, u8"0 字节"}, {1023, u8"1023 字节"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {(uint64_t{1} << 20) - 1, "1024.0 KB"},
        {uint64_t{90} << 20, "90.0 MB"}, {uint64_t{5} << 40, "5.0 TB"}, {UINT64_MAX, "16384.0 PB"}};
    for (const auto& [bytes, shown] : cases)
        EXPECT_EQ(size_text(bytes), expected::platform_text(shown)) << bytes;
}

TEST(DurationText, CountsHoursMinutesAndSeconds)
{
    // Hours are not carried into days: 90061 = 25*3600 + 60 + 1.
    const std::pair<int64_t, const char*> cases[] = {
        {0, u8"0 秒"}, {59, u8"59 秒"}, {60, u8"1 分 0 秒"}, {3599, u8"59 分 59 秒"}, {3605, u8"1 小时 0 分 5 秒"},
        {90061, u8"25 小时 1 分 1 秒"}};
    for (const auto& [seconds, shown] : cases)
        EXPECT_EQ(duration_text(seconds), expected::platform_text(shown)) << seconds;
}

// A stopped run says so first, where a complete one says it is complete; the counts follow alike.
TEST(SummaryText, AStoppedRunSaysSoOnItsFirstLine)
{
    const Text complete = summary_text(report_of(3, 1, 2));
    const Text stopped = summary_text(report_of(3, 1, 2), {}, RunEnd::stopped);
    const Text interrupted = expected::platform_text(u8"合并已中断,未完成");
    // Only the first line differs between a stopped and a complete run; everything from the first
    // line break on is the same.
    EXPECT_EQ(stopped.substr(0, stopped.find("\r\n")), interrupted);
    EXPECT_EQ(stopped.substr(stopped.find("\r\n")), complete.substr(complete.find("\r\n")));

    const Text undo_stopped = undo_summary_text(UndoReport{}, RunEnd::stopped);
    EXPECT_EQ(undo_stopped.substr(0, undo_stopped.find("\r\n")), expected::platform_text(u8"撤销已中断,未完成"));
}

// A run of several secondary directories says, after the three counts and
// before the failures, what each gave; a run of one says nothing more.
TEST(SummaryText, SaysWhatEachOfSeveralSecondaryDirectoriesGave)
{
    MergeReport report = report_of(3, 1, 2);
    report.record(EntryOutcome::failed, Text(40, 'f'), "why");
    // Each share gives a directory, its new files and its replaced files. The backslash in the
    // second name comes out doubled, as the printable name escapes it.
    const std::vector<SecondaryShare> shares = {{"/srv/zone2", 2, 0}, {"/srv/zone\\3", 1, 2}};
    const Text several = summary_text(report, {}, RunEnd::complete, printable_name_of, shares);
    const Text one = summary_text(report);
    // The shares are inserted right after the line with the third count.
    const size_t counts_end = one.find("\r\n", one.find(expected::platform_text(u8"重名,移动")));
    EXPECT_EQ(several, one.substr(0, counts_end) +
                           expected::platform_text(u8"\r\n其中来自次区目录 /srv/zone2:移动未重名 2 个,重名移动 0 个"
                                                   u8"\r\n其中来自次区目录 /srv/zone\\\\3:移动未重名 1 个,重名移动 2 个") +
                           one.substr(counts_end));
    // A single secondary directory adds nothing to the plain summary.
    EXPECT_EQ(summary_text(report, {}, RunEnd::complete, printable_name_of, {shares[0]}), one);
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
    // A merge name is exactly 40 bytes in code page 936: 20 Chinese characters make 40, and so do
    // 10 characters plus 20 letters. 19*2 + 1 = 39 and 21*2 = 42 are refused.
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
    // Counted in code page 936: € counts 1, 大 counts 2, a counts 1.
    EXPECT_EQ(code_page_936_length(u8"€大a"), 4u);
}
#endif

// Only a time that reads back as itself, in the years 100 to 9999, is weighed.
TEST(IsComparableTime, TakesOnlyTimesThatReadBackAsThemselves)
{
    // The first and last moments of the range are accepted. One second outside either end is
    // refused, and so are forms the parser reads but that do not read back as themselves, such as
    // "20240615083000".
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
    // "Newer" is strict: equal times are not newer. A main time that cannot be read loses to any
    // readable secondary time, and an unreadable secondary time is never newer.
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
