// The random-number and clock slots of the registered table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <ctime>

#include "system_fixture.h"

namespace quelt::test {
namespace {

using ::testing::Each;
using RandomAndClock = SystemTest;

TEST_F(RandomAndClock, ZeroCountOrNullBufferGivesNothing) {
    std::array<unsigned char, 16> buffer{};
    void* pointer = buffer.data();
    EXPECT_EQ(table_.fillRandom(buffer.data(), 0), 0);
    EXPECT_EQ(table_.fillRandom(nullptr, 16), 0);
    EXPECT_EQ(table_.fillEntropy(&pointer, 0), 0);
    EXPECT_EQ(table_.fillEntropy(nullptr, 16), 0);
    table_.scrubEntropy(buffer.data(), 0);
    table_.scrubEntropy(nullptr, 16);
    EXPECT_THAT(buffer, Each(0));
}

TEST_F(RandomAndClock, FillsTheBuffersItIsGiven) {
    std::array<unsigned char, 64> first{}, second{}, scrubbed{};
    EXPECT_EQ(table_.fillRandom(first.data(), first.size()), 1);
    void* pointer = second.data();
    EXPECT_EQ(table_.fillEntropy(&pointer, second.size()), 1);
    EXPECT_EQ(pointer, second.data());  // the buffer is filled, not the pointer
    table_.scrubEntropy(scrubbed.data(), scrubbed.size());
    // 64 random bytes that are all zero, or equal, would be a fault, not chance.
    const std::array<unsigned char, 64> zero{};
    EXPECT_NE(first, zero);
    EXPECT_NE(second, zero);
    EXPECT_NE(scrubbed, zero);
    EXPECT_NE(first, second);
}

TEST_F(RandomAndClock, ToLocalTimeGivesOneForATimeItConvertsAndZeroOtherwise) {
    const std::int64_t time = 1482796800;  // 2016-12-27 00:00:00 UTC
    std::tm result{};
    EXPECT_EQ(table_.toLocalTime(&time, &result), 1);
    const std::time_t value = static_cast<std::time_t>(time);
    const std::tm expected = *std::localtime(&value);
    EXPECT_EQ(result.tm_year, expected.tm_year);
    EXPECT_EQ(result.tm_yday, expected.tm_yday);
    EXPECT_EQ(result.tm_hour, expected.tm_hour);
    EXPECT_EQ(result.tm_min, expected.tm_min);

    // 0 lets the caller fall back to a form of its own (vorn prints "<seconds> s").
    const std::int64_t unconvertible = INT64_MAX;
    EXPECT_EQ(table_.toLocalTime(&unconvertible, &result), 0);
    EXPECT_EQ(table_.toLocalTime(nullptr, &result), 0);
    EXPECT_EQ(table_.toLocalTime(&time, nullptr), 0);
}

}  // namespace
}  // namespace quelt::test
