// Date and time arithmetic of the time stamps: parsing and taking apart.
// Pure code, shared by every platform.
#include "merge/text/date_time.h"

#include "merge/text/characters.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

constexpr double seconds_per_day = 86400.0;
constexpr double half_second_in_days = 0.5 / seconds_per_day;

// Days from 1970-01-01 to 1899-12-30, the OLE Automation epoch.
constexpr int64_t ole_epoch_from_unix_epoch_days = -25569;

bool is_leap_year(int32_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t days_in_month(int32_t year, int32_t month)
{
    static constexpr int32_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : lengths[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the
// era-based algorithms of Howard Hinnant's date library).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day)
{
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

struct CivilDate {
    int32_t year, month, day;
};

CivilDate civil_from_days(int64_t days)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t day_of_era = days - era * 146097;
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    return {static_cast<int32_t>(year_of_era + era * 400 + (month <= 2)), static_cast<int32_t>(month),
            static_cast<int32_t>(day)};
}

// Full-width and ideographic forms of code page 936 that stand for ASCII:
// the row A3 holds full-width ASCII (digits, "-", ".", "/", ":" among them).
Text fold_width(const Text& text)
{
    Text folded;
    folded.reserve(text.size());
    for (size_t i = 0; i < text.size(); i += character_bytes(text, i, TextEncoding::code_page_936)) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (character_bytes(text, i, TextEncoding::code_page_936) == 1) {
            if (lead >= 0x80 && i + 1 == text.size())
                break;  // a lone lead byte at the end is dropped
            folded += static_cast<char>(lead);
            continue;
        }
        const auto trail = static_cast<unsigned char>(text[i + 1]);
        if (lead == 0xA3 && trail >= 0xA1 && trail <= 0xFE)
            folded += static_cast<char>(trail - 0x80);
        else if (lead == 0xA1 && trail == 0xA1)
            folded += ' ';
        else if (lead == 0xA1 && trail == 0xAB)
            folded += '~';
        else if (lead == 0xA1 && (trail == 0xEE || trail == 0xEF))
            folded += '*';
        else {
            folded += static_cast<char>(lead);
            folded += static_cast<char>(trail);
        }
    }
    return folded;
}

class FieldReader {
public:
    explicit FieldReader(const Text& text) : text_(text) {}

    // A run of at most `max_digits` ASCII digits; 0, consuming nothing, where
    // no digit stands.
    int32_t number(int max_digits)
    {
        int32_t value = 0;
        for (int digits = 0; digits < max_digits && at_digit(); ++digits)
            value = value * 10 + (text_[position_++] - '0');
        return value;
    }

    // Consumes one field separator if it stands here: one of the ASCII marks,
    // or the given unit word (two bytes of code page 936).
    void separator(const char* marks, const char* unit)
    {
        if (position_ < text_.size() && text_[position_] != '\0' && std::strchr(marks, text_[position_]))
            ++position_;
        else
            take(unit);
    }

    bool take(const char* unit)
    {
        if (text_.compare(position_, 2, unit) != 0)
            return false;
        position_ += 2;
        return true;
    }

    bool at_end() const { return position_ == text_.size(); }

private:
    bool at_digit() const
    {
        return position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9';
    }

    const Text& text_;
    size_t position_ = 0;
};

constexpr char date_marks[] = "/-:.";
constexpr char day_marks[] = "/-:. ";
// The unit marks in code page 936 bytes, whatever the platform's own encoding:
// 年 月 日 时 分 秒.
constexpr char year_mark[] = "\xC4\xEA";
constexpr char month_mark[] = "\xD4\xC2";
constexpr char day_mark[] = "\xC8\xD5";
constexpr char hour_mark[] = "\xCA\xB1";
constexpr char minute_mark[] = "\xB7\xD6";
constexpr char second_mark[] = "\xC3\xEB";

}  // namespace

DateTime text_to_date_time(const Text& text)
{
    const Text folded = fold_width(text);
    if (folded.empty())
        return min_date_time;

    FieldReader reader(folded);
    const int32_t year = reader.number(4);
    reader.separator(date_marks, year_mark);
    const int32_t month = reader.number(2);
    reader.separator(date_marks, month_mark);
    const int32_t day = reader.number(2);
    reader.separator(day_marks, day_mark);
    const int32_t hour = reader.number(2);
    reader.separator(date_marks, hour_mark);
    const int32_t minute = reader.number(2);
    reader.separator(date_marks, minute_mark);
    const int32_t second = reader.number(2);
    if (!reader.at_end() && !reader.take(second_mark))
        return min_date_time;

    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, month) || hour > 23 || minute > 59 || second > 59)
        return min_date_time;

    const auto days = static_cast<double>(days_from_civil(year, month, day) - ole_epoch_from_unix_epoch_days);
    const double time_of_day = (hour * 3600 + minute * 60 + second) / seconds_per_day;
    return days < 0 ? days - time_of_day : days + time_of_day;
}

int32_t date_time_part(DateTime value, DateTimePart part)
{
    if (value > max_date_time)
        value = max_date_time;
    else if (!(value >= min_date_time))  // NaN goes to the lower bound too
        value = min_date_time;
    value += value > 0 ? half_second_in_days : -half_second_in_days;

    const double day_count = std::trunc(value);
    const double absolute = std::fabs(value);
    const auto seconds_of_day = static_cast<int32_t>((absolute - std::floor(absolute)) * seconds_per_day);

    switch (part) {
    case DateTimePart::hour: return seconds_of_day / 3600;
    case DateTimePart::minute: return seconds_of_day / 60 % 60;
    case DateTimePart::second: return seconds_of_day % 60;
    default: break;
    }
    const CivilDate date = civil_from_days(static_cast<int64_t>(day_count) + ole_epoch_from_unix_epoch_days);
    switch (part) {
    case DateTimePart::year: return date.year;
    case DateTimePart::month: return date.month;
    default: return date.day;
    }
}
