// The key-memory slots on Windows: each block is committed, zero-filled pages
// of its own, and they are given back whole on free. (Whether VirtualLock
// held is not to be seen from outside: VirtualQuery does not show it.)
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "callbacks/services.h"

namespace {

TEST(SecretMemory, BlocksAreZeroFilledPagesOfTheirOwnGivenBackOnFree) {
    // One key's record, a page, a page and a byte, and a ring of the most keys vorn keeps.
    for (const std::size_t count : {std::size_t{48}, std::size_t{4096}, std::size_t{4097}, std::size_t{1024 * 48}}) {
        auto* block = static_cast<unsigned char*>(quelt::allocSecret(count));
        ASSERT_NE(block, nullptr) << count;
        EXPECT_TRUE(std::all_of(block, block + count, [](unsigned char b) { return b == 0; })) << count;
        MEMORY_BASIC_INFORMATION info{};
        ASSERT_NE(VirtualQuery(block, &info, sizeof info), 0u);
        EXPECT_EQ(info.AllocationBase, block);
        EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
        EXPECT_EQ(info.Type, static_cast<DWORD>(MEM_PRIVATE));
        EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
        EXPECT_GE(info.RegionSize, count);
        std::fill(block, block + count, 0xA5);

        quelt::freeSecret(block, count);
        ASSERT_NE(VirtualQuery(block, &info, sizeof info), 0u);
        EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE)) << count;
    }
    quelt::freeSecret(nullptr, 48);  // does nothing
}

}  // namespace
