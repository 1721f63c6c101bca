/*
 * Turns seconds since 1970 into UTC text and back with integer arithmetic alone, and words a
 * period in the largest unit that divides it. UtcTimeText splits off the time of day and hands the
 * day number to CivilFromDays. ParseUtcTime checks shape and ranges before it calls DaysFromCivil,
 * which checks nothing itself.
 */
#include "time_text.h"

#include <cstdio>

namespace quelt::tool {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and
// back (H. Hinnant's days_from_civil / civil_from_days).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so that the leap day comes last: January and February belong
    // to the year before.
    year -= month <= 2;
    // Division truncates toward zero; the 399 makes it round down, so year -1 falls in era -1, not
    // 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // March is month 0 here. For 1 May the month is 2 and (153 * 2 + 2) / 5 = 61, the days of
    // March and April.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

void CivilFromDays(std::int64_t days, std::int64_t* year, unsigned* month, unsigned* day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Leap days are taken out before dividing by 365. The era's last day, 146096, gives 145999 /
    // 365 = 399; without the final term it would give 400.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // The inverse of the month formula: day 61 gives 307 / 153 = 2, which is May.
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    *month = shifted < 10 ? shifted + 3 : shifted - 9;
    *year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (*month <= 2);
}

unsigned DaysInMonth(std::int64_t year, unsigned month) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The number written in text[at, at + count), all digits; false otherwise.
bool Digits(const std::string& text, std::size_t at, std::size_t count, unsigned* value) {
    *value = 0;
    // The caller makes sure that at + count stays within text.
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        *value = *value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

}  // namespace

std::string UtcTimeText(std::int64_t seconds) {
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t rest = seconds % kSecondsPerDay;
    // The remainder is negative before 1970: -1 becomes day -1 and 86399 seconds,
    // 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, &year, &month, &day);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(year), month, day,
                  static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
                  static_cast<unsigned>(rest % 60));
    return text;
}

bool ParseUtcTime(const std::string& text, std::int64_t* seconds) {
    // With only these two lengths let through, the fixed positions read below exist.
    if (text.size() != 10 && text.size() != 20) return false;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(text, 0, 4, &year) || text[4] != '-' || !Digits(text, 5, 2, &month) || text[7] != '-' ||
        !Digits(text, 8, 2, &day))
        return false;
    if (text.size() == 20 &&
        (text[10] != 'T' || !Digits(text, 11, 2, &hour) || text[13] != ':' || !Digits(text, 14, 2, &minute) ||
         text[16] != ':' || !Digits(text, 17, 2, &second) || text[19] != 'Z'))
        return false;
    // The month is tested before DaysInMonth uses it as an index. A leap second, :60, is refused.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return false;
    *seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    return true;
}

std::string RotationText(std::int64_t seconds) {
    if (seconds <= 0) return "off";
    struct Unit {
        std::int64_t seconds;
        const char* one;
        const char* many;
    };
    static const Unit kUnits[] = {{86400, "day", "days"}, {3600, "hour", "hours"}, {1, "second", "seconds"}};
    // Largest unit first: 172800 gives "every 2 days", 90000 "every 25 hours", 5400 "every 5400
    // seconds".
    for (const Unit& unit : kUnits) {
        if (seconds % unit.seconds != 0) continue;
        const std::int64_t count = seconds / unit.seconds;
        return "every " + std::to_string(count) + " " + (count == 1 ? unit.one : unit.many);
    }
    return "off";
}

}  // namespace quelt::tool
