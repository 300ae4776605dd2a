// The day counts agree with another implementation of the OLE Automation
// date: the system's own SystemTimeToVariantTime and VariantTimeToSystemTime.
#include "merge/text/date_time.h"

#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace {

TEST(OleDate, TextValuesMatchTheSystemsVariantTime)
{
    std::mt19937 random(936);
    for (int i = 0; i < 50000; ++i) {
        SYSTEMTIME time{};
        // Years run from 100 to 9999 and days stop at 28, so every generated date is valid in any
        // month.
        time.wYear = static_cast<WORD>(100 + random() % 9900);
        time.wMonth = static_cast<WORD>(1 + random() % 12);
        time.wDay = static_cast<WORD>(1 + random() % 28);
        time.wHour = static_cast<WORD>(random() % 24);
        time.wMinute = static_cast<WORD>(random() % 60);
        time.wSecond = static_cast<WORD>(random() % 60);
        // Every tenth case becomes 29 February of a year that is a multiple of 4 between 100 and
        // 9992. A century year not divisible by 400 is moved on by 4, for example 1900 to 1904, so
        // the date stays real.
        if (i % 10 == 0) {  // leap days and month ends
            time.wMonth = 2;
            time.wDay = 29;
            time.wYear = static_cast<WORD>(4 * (25 + random() % 2474));
            if (time.wYear % 100 == 0 && time.wYear % 400 != 0)
                time.wYear += 4;
        }
        char text[32];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay,
                      time.wHour, time.wMinute, time.wSecond);
        double system_value = 0;
        ASSERT_TRUE(SystemTimeToVariantTime(&time, &system_value)) << text;
        // The tolerance is half a second expressed in days, 0.5/86400, which allows for floating
        // rounding on either side.
        EXPECT_NEAR(text_to_date_time(text), system_value, 0.5 / 86400) << text;
    }
}

TEST(OleDate, PartsMatchTheSystemsReading)
{
    std::mt19937_64 random(1899);
    std::uniform_real_distribution<double> values(min_date_time + 1, max_date_time - 1);
    for (int i = 0; i < 50000; ++i) {
        const DateTime value = values(random);
        SYSTEMTIME time{};
        ASSERT_TRUE(VariantTimeToSystemTime(value, &time)) << value;
        EXPECT_EQ(date_time_part(value, DateTimePart::year), time.wYear) << value;
        EXPECT_EQ(date_time_part(value, DateTimePart::month), time.wMonth) << value;
        EXPECT_EQ(date_time_part(value, DateTimePart::day), time.wDay) << value;
        EXPECT_EQ(date_time_part(value, DateTimePart::hour), time.wHour) << value;
        EXPECT_EQ(date_time_part(value, DateTimePart::minute), time.wMinute) << value;
        EXPECT_EQ(date_time_part(value, DateTimePart::second), time.wSecond) << value;
        // The loop stops at the first value that fails, so one bad case does not flood the output.
        if (HasFailure())
            break;
    }
}

}  // namespace
