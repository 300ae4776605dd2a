// Randomised texts and values for the parser and the part reader: no crash,
// no undefined behaviour (the native build runs under sanitizers), and every
// answer in range.
#include "merge/text/date_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Bytes that steer the parser: digits, separators, the units' and full-width
// forms' code page 936 bytes, and anything at all.
Text random_text(std::mt19937& random)
{
    static const char* const pieces[] = {"0", "1", "2", "9", "12", "2024", "-", "/", ":", ".", " ",
                                         "\xC4\xEA", "\xD4\xC2", "\xC8\xD5", "\xCA\xB1", "\xB7\xD6", "\xC3\xEB",
                                         "\xA3\xB0", "\xA3\xBA", "\xA1\xA1", "\xA3", "\x80", "\xFF", "x"};
    Text text;
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) {
        if (random() % 5 == 0)
            text += static_cast<char>(random() % 256);
        else
            text += pieces[random() % (sizeof pieces / sizeof pieces[0])];
    }
    return text;
}

void expect_parts_in_range(DateTime value)
{
    const int32_t year = date_time_part(value, DateTimePart::year);
    const int32_t month = date_time_part(value, DateTimePart::month);
    const int32_t day = date_time_part(value, DateTimePart::day);
    ASSERT_TRUE(year >= 100 && year <= 9999) << value;
    ASSERT_TRUE(month >= 1 && month <= 12) << value;
    ASSERT_TRUE(day >= 1 && day <= 31) << value;
    ASSERT_TRUE(date_time_part(value, DateTimePart::hour) >= 0 && date_time_part(value, DateTimePart::hour) <= 23);
    ASSERT_TRUE(date_time_part(value, DateTimePart::minute) >= 0 && date_time_part(value, DateTimePart::minute) <= 59);
    ASSERT_TRUE(date_time_part(value, DateTimePart::second) >= 0 && date_time_part(value, DateTimePart::second) <= 59);
}

TEST(DateTimeFuzz, RandomTextsParseToTheBoundOrAValueInRange)
{
    std::mt19937 random(20261213);
    for (int i = 0; i < 300000; ++i) {
        const Text text = random_text(random);
        const DateTime value = text_to_date_time(text);
        ASSERT_TRUE(value == min_date_time || (value >= min_date_time && value <= max_date_time + 1)) << text;
        expect_parts_in_range(value);
    }
}

TEST(DateTimeFuzz, AnyValueGivesPartsInRange)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> near(-700000.0, 3000000.0);
    for (int i = 0; i < 200000; ++i)
        expect_parts_in_range(near(random));
    for (int i = 0; i < 100000; ++i) {
        uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof any);  // infinities, NaNs and huge values included
        expect_parts_in_range(any);
    }
}

}  // namespace
