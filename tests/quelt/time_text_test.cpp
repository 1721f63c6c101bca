// Key times as UTC text and back, and the rotation period as text.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "time_text.h"

namespace quelt::test {
namespace {

using tool::ParseUtcTime;
using tool::RotationText;
using tool::UtcTimeText;

// Checks the conversion between seconds since 1970 and UTC text in both directions, and the
// wording of a rotation period. One table of pairs drives both directions, so formatter and parser
// are each held to fixed values and not merely to each other.
struct TimeCase {
    std::int64_t seconds;
    const char* text;
};

// Leap days, the turn of a century that is no leap year, and times before 1970.
const TimeCase kTimes[] = {
    {0, "1970-01-01T00:00:00Z"},           {-1, "1969-12-31T23:59:59Z"},
    {951782400, "2000-02-29T00:00:00Z"},   {951868800, "2000-03-01T00:00:00Z"},
    {1798079400, "2026-12-24T02:30:00Z"},  {4107542400, "2100-03-01T00:00:00Z"},
    {4107542399, "2100-02-28T23:59:59Z"},  {253402300799, "9999-12-31T23:59:59Z"},
};

TEST(TimeText, UtcTextAndItsParseAgree) {
    for (const TimeCase& c : kTimes) {
        EXPECT_EQ(UtcTimeText(c.seconds), c.text) << c.seconds;
        std::int64_t parsed = 0;
        EXPECT_TRUE(ParseUtcTime(c.text, &parsed)) << c.text;
        EXPECT_EQ(parsed, c.seconds) << c.text;
    }
    std::int64_t day = 0;
    // A bare date means midnight: it is 9000 seconds, two and a half hours, before the 02:30 entry
    // in the table.
    ASSERT_TRUE(ParseUtcTime("2026-12-24", &day));
    EXPECT_EQ(day, 1798070400);  // 00:00 UTC of that day
}

TEST(TimeText, ParseRefusesAnyOtherTextAndDaysThatDoNotExist) {
    // Besides wrong shapes, the list has dates that only a calendar check catches: 2026 is no leap
    // year, and 2100 is divisible by 100 but not by 400. Hour 24 and second 60 are refused too.
    for (const char* text : {"", "2026-12-24T02:30:00", "2026-12-24 02:30:00Z", "2026-12-24T02:30Z", "26-12-24",
                             "2026-1-24", "2026/12/24", "2026-12-24Z", "2026-02-29", "2100-02-29", "2026-04-31",
                             "2026-13-01", "2026-00-10", "2026-12-00", "2026-12-24T24:00:00Z", "2026-12-24T23:60:00Z",
                             "2026-12-24T23:59:60Z", "+026-12-24", "2026-12-2a", " 2026-12-24",
                             "2026-12-24t02:30:00z"}) {
        // A marker value: a refused text must leave the caller's variable as it was.
        std::int64_t seconds = 42;
        EXPECT_FALSE(ParseUtcTime(text, &seconds)) << text;
        EXPECT_EQ(seconds, 42) << text;
    }
}

TEST(TimeText, RotationPeriodInTheLargestUnitThatDividesIt) {
    // 25 hours is 90000 seconds, no whole number of days, so it stays in hours; 86401 fits
    // neither. The LL is needed because 36500 * 86400 is 3153600000, more than a 32-bit int holds.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "off"},
        {86400, "every 1 day"},
        {30 * 86400, "every 30 days"},
        {36500LL * 86400, "every 36500 days"},
        {3600, "every 1 hour"},
        {25 * 3600, "every 25 hours"},
        {90, "every 90 seconds"},
        {86401, "every 86401 seconds"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(RotationText(seconds), text) << seconds;
}

}  // namespace
}  // namespace quelt::test
