// Our memset_s keeps the Annex K contract: every case that Annex K gives an
// error for is one here, and a too-large count still clears the buffer.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "callbacks/memset_s_win.h"
#include "callbacks/platform.h"

namespace {

struct Case {
    const char* name;
    bool nullDest;
    std::size_t destsz;
    std::size_t count;
    int result;
    std::size_t filled;  // bytes of the 16-byte buffer that hold the value afterwards
};

class MemsetS : public ::testing::TestWithParam<Case> {};

TEST_P(MemsetS, ResultAndBytesWritten) {
    const Case& c = GetParam();
    std::array<unsigned char, 16> buffer;
    buffer.fill(0xAA);
    void* dest = c.nullDest ? nullptr : buffer.data();
    // 0x1C3: only the low byte is stored, as unsigned char.
    EXPECT_EQ(memset_s(dest, c.destsz, 0x1C3, c.count), c.result);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], i < c.filled ? 0xC3 : 0xAA) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemsetS,
    ::testing::Values(Case{"whole", false, 16, 16, 0, 16}, Case{"part", false, 16, 5, 0, 5},
                      Case{"zero_count", false, 16, 0, 0, 0}, Case{"null_dest", true, 16, 16, EINVAL, 0},
                      Case{"null_dest_zero_size", true, 0, 0, EINVAL, 0},
                      Case{"size_over_rsize_max", false, RSIZE_MAX + 1, 4, E2BIG, 0},
                      Case{"count_over_size", false, 8, 9, EOVERFLOW, 8},
                      Case{"count_over_rsize_max", false, 8, RSIZE_MAX + 1, EOVERFLOW, 8}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(SecureFill, IsMemsetS) {
    std::array<unsigned char, 8> buffer;
    buffer.fill(1);
    EXPECT_EQ(quelt::SecureFill(buffer.data(), buffer.size(), 0, buffer.size()), 0);
    for (unsigned char b : buffer) EXPECT_EQ(b, 0);
    EXPECT_NE(quelt::SecureFill(buffer.data(), 4, 7, 5), 0);
}

}  // namespace
