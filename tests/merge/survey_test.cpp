// The sign that a copy gave the secondary's files its own time.
#include "merge/engine/survey.h"

#include "expected_texts.h"
#include "merge/text/date_time.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// The fixed clock every case is measured against; each sample time is built from it by `at`, so no
// result depends on the real clock.
const Text now = "2026-12-13 22:00:00";

// The local time `seconds` after now (before it, when negative).
Text at(int64_t seconds)
{
    // The offset goes in as a fraction of a day: -hour adds -3600 / 86400, that is -1/24.
    const DateTime value = text_to_date_time(now) + static_cast<double>(seconds) / 86400.0;
    char text[32];
    // Written back in the same year-month-day hour:minute:second layout as `now`, so the samples
    // read like the times `copied_times` is given.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", date_time_part(value, DateTimePart::year),
                  date_time_part(value, DateTimePart::month), date_time_part(value, DateTimePart::day),
                  date_time_part(value, DateTimePart::hour), date_time_part(value, DateTimePart::minute),
                  date_time_part(value, DateTimePart::second));
    return text;
}

// `count` times, the first `seconds_from` after now and each next one `step` seconds later.
std::vector<Text> times(size_t count, int64_t seconds_from, int64_t step = 0)
{
    std::vector<Text> made;
    // With the default step of 0, all `count` times are the same second.
    for (size_t i = 0; i < count; ++i)
        made.push_back(at(seconds_from + static_cast<int64_t>(i) * step));
    return made;
}

// `first` is taken by value and extended, so groups of times can be put together in one
// expression.
std::vector<Text> joined(std::vector<Text> first, const std::vector<Text>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

constexpr int64_t minute = 60, hour = 3600, day = 86400;

TEST(CopiedTimes, NearlyAllWithinMinutesOfEachOtherLatelyIsTheSign)
{
    struct Case {
        const char* what;
        std::vector<Text> sample;
        bool sign;
        size_t sampled, together;
    };
    // `sampled` and `together` are only checked where `sign` is true and are 0 elsewhere; the
    // cases sit on each side of a bound: 20 files give the sign and 19 do not, 95 of 100 within
    // the span do and 94 do not, a span of exactly ten minutes counts and eleven minutes does not;
    // 30 times 4 seconds apart span 116 seconds, and 95 times 6 seconds apart span 564 seconds.
    const Case cases[] = {
        {"a copy an hour ago that took two minutes", times(30, -hour, 4), true, 30, 30},
        {"the fewest files that tell, all in one second", times(20, -10 * minute), true, 20, 20},
        {"too few files to tell", times(19, -10 * minute), false, 0, 0},
        {"95 of 100 in the span", joined(times(95, -hour, 6), times(5, -300 * day, day)), true, 100, 95},
        {"94 of 100 in the span", joined(times(94, -hour, 6), times(6, -300 * day, day)), false, 0, 0},
        {"copied two days ago", times(30, -2 * day, 4), false, 0, 0},
        {"written all through the last day", times(30, -day + minute, 45 * minute), false, 0, 0},
        {"an hour ahead of the clock", times(30, hour), false, 0, 0},
        {"a few minutes ahead of the clock", times(30, 3 * minute), true, 30, 30},
        {"a span of exactly ten minutes", joined(times(10, -hour), times(10, -hour + 10 * minute)), true, 20, 20},
        {"two halves eleven minutes apart", joined(times(10, -hour), times(10, -hour + 11 * minute)), false, 0, 0},
        {"months of play", times(200, -200 * day, 23 * hour + 17 * minute), false, 0, 0},
        {"texts that are no time are left out", joined(times(25, -hour), {"", "12110-01-01 00:00:00", "garbage"}),
         true, 25, 25},
    };
    for (const Case& c : cases) {
        const std::optional<CopiedTimes> found = copied_times(c.sample, now);
        // An ASSERT inside the loop ends the whole test on a mismatch, so later cases are not run
        // once one fails.
        ASSERT_EQ(found.has_value(), c.sign) << c.what;
        if (!found)
            continue;
        EXPECT_EQ(found->sampled, c.sampled) << c.what;
        EXPECT_EQ(found->together, c.together) << c.what;
    }
}

TEST(CopiedTimes, NamesTheSpanItFound)
{
    // 40 times an hour back, 10 seconds apart, run from 21:00:00 to 21:06:30 (39 × 10 = 390
    // seconds), and the one time 100 days back lies outside the span found.
    const std::optional<CopiedTimes> found =
        copied_times(joined(times(40, -hour, 10), times(1, -100 * day)), now);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->earliest, "2026-12-13 21:00:00");
    EXPECT_EQ(found->latest, "2026-12-13 21:06:30");
    // A `now` that reads as no time gives no sign at all.
    EXPECT_FALSE(copied_times(times(30, -hour), "no clock"));
}

TEST(CopiedTimes, TheWarningSaysWhatWasSeenAndWhatToDo)
{
    // The fields are sampled, together, earliest and latest; when earliest and latest are equal,
    // as in the second case, the warning names one time instead of a range.
    EXPECT_EQ(copied_times_warning({256, 250, "2026-12-13 21:00:00", "2026-12-13 21:06:30"}),
              expected::platform_text(u8"注意:次区目录抽查的 256 个文件中有 250 个最后写入于 2026-12-13 21:00:00 到 "
                                      u8"2026-12-13 21:06:30 之间,像是复制时没有保留原来的时间,合并会把它们都当作比"
                                      u8"主区的新而覆盖;请用 scp -p、rsync -a 或 tar 保留时间重新复制次区目录后再合并。"));
    EXPECT_EQ(copied_times_warning({30, 30, "2026-12-13 21:00:00", "2026-12-13 21:00:00"}),
              expected::platform_text(u8"注意:次区目录抽查的 30 个文件中有 30 个最后写入于 2026-12-13 21:00:00,像是复制"
                                      u8"时没有保留原来的时间,合并会把它们都当作比主区的新而覆盖;请用 scp -p、rsync -a "
                                      u8"或 tar 保留时间重新复制次区目录后再合并。"));
}

}  // namespace
