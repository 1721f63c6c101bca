// vorn's creation times go through the clock slot; when it cannot convert a
// time, the line still says when, in seconds.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "vorn_fixture.h"

namespace {

bool AnyLineMatches(const std::vector<std::string>& lines, const std::string& pattern) {
    const std::regex expression(pattern);
    for (const auto& line : lines) {
        if (std::regex_search(line, expression)) return true;
    }
    return false;
}

TEST_F(VornTest, CreationTimeFallsBackToSecondsWhenTheClockSlotFails) {
    testsupport::CurrentFaults().failLocalTime = true;
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_TRUE(AnyLineMatches(testsupport::LogMessages(), "key 1 created [0-9]+ s"));
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);

    testsupport::CurrentFaults().failLocalTime = false;
    testsupport::ResetCounts();
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_TRUE(AnyLineMatches(testsupport::LogMessages(), "key 1 created [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}"));
    EXPECT_GT(testsupport::Count(testsupport::kToLocalTime), 0);
}

}  // namespace
