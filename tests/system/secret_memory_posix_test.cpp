// The key-memory slots on Linux: what the kernel reports for a block's pages
// (/proc/self/smaps: locked, and "dd", left out of core dumps), the wipe as
// the pages go back, and memory past the locked-memory limit.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "system_fixture.h"

// The sanitizers' mlock does nothing and says it succeeded.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMlockWorks = false;
#else
constexpr bool kMlockWorks = true;
#endif

namespace {

std::atomic<void*> gWatched{nullptr};
std::atomic<int> gWatchedZero{-1};  // -1: not given back yet; then 1 if it was all zeros, else 0
std::size_t gWatchedBytes = 0;

}  // namespace

// The executable's munmap comes before the C library's, so this one sees the
// watched block at the moment freeSecret gives it back, after its wipe.
extern "C" int munmap(void* addr, size_t length) noexcept {
    if (addr != nullptr && addr == gWatched.load()) {
        const auto* bytes = static_cast<const unsigned char*>(addr);
        gWatchedZero = std::all_of(bytes, bytes + gWatchedBytes, [](unsigned char b) { return b == 0; }) ? 1 : 0;
        gWatched = nullptr;
    }
    return static_cast<int>(::syscall(SYS_munmap, addr, length));
}

namespace quelt::test {
namespace {

struct Mapping {
    bool found = false;
    std::uintptr_t start = 0, end = 0;
    long lockedKb = -1;
    std::string flags;  // VmFlags, space-separated
    bool Has(const std::string& flag) const { return (" " + flags + " ").find(" " + flag + " ") != std::string::npos; }
};

// The mapping that holds address, from /proc/self/smaps.
Mapping MappingOf(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    Mapping mapping;
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream header(line);
        if (header >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
            if (mapping.found) break;  // the next mapping's header
            inside = start <= at && at < end;
            if (inside) {
                mapping.found = true;
                mapping.start = start;
                mapping.end = end;
            }
        } else if (inside && line.rfind("Locked:", 0) == 0) {
            mapping.lockedKb = std::strtol(line.c_str() + 7, nullptr, 10);
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            mapping.flags = line.substr(line.find_first_not_of(' ', 8));
        }
    }
    return mapping;
}

std::size_t WholePages(std::size_t count) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return std::max<std::size_t>(1, (count + page - 1) / page) * page;
}

class SecretMemory : public SystemTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SecretMemory, BlockIsZeroedLockedOutOfCoreDumpsAndWipedAsItGoesBack) {
    const std::size_t count = GetParam();
    const std::size_t bytes = WholePages(count);
    auto* block = static_cast<unsigned char*>(services_.allocSecret(count));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::all_of(block, block + bytes, [](unsigned char b) { return b == 0; }));
    std::fill(block, block + count, 0xA5);

    const Mapping mapping = MappingOf(block);
    ASSERT_TRUE(mapping.found);
    EXPECT_LE(mapping.start, reinterpret_cast<std::uintptr_t>(block));
    EXPECT_GE(mapping.end, reinterpret_cast<std::uintptr_t>(block) + bytes);
    EXPECT_TRUE(mapping.Has("dd")) << mapping.flags;
    if (kMlockWorks) {
        EXPECT_TRUE(mapping.Has("lo")) << mapping.flags;
        EXPECT_EQ(static_cast<std::size_t>(mapping.lockedKb) * 1024, mapping.end - mapping.start);
    }

    gWatchedBytes = bytes;
    gWatchedZero = -1;
    gWatched = block;
    services_.freeSecret(block, count);
    EXPECT_EQ(gWatchedZero.load(), 1) << "-1: the pages were never given back; 0: not wiped";
    EXPECT_FALSE(MappingOf(block).found);
}

// One key's record, a page, a page and a byte, and a ring of the most keys vorn keeps.
INSTANTIATE_TEST_SUITE_P(Sizes, SecretMemory, ::testing::Values(48, 4096, 4097, 1024 * 48));

// Without CAP_IPC_LOCK (which root has, and which would lift the limit) and
// with a limit of nothing, mlock fails: the block comes all the same, out of
// core dumps, and that is logged once. In a child process, whose limit and
// once-only log line leave this one alone.
int UnlockedBlocks(const VornServices& table) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (::syscall(SYS_capget, &header, caps) != 0) return 2;
    caps[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
    if (::syscall(SYS_capset, &header, caps) != 0) return 3;
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_MEMLOCK, &none) != 0) return 4;
    for (int i = 0; i < 2; ++i) {
        void* block = table.allocSecret(100);
        if (block == nullptr) return 5;
        const Mapping mapping = MappingOf(block);
        if (!mapping.Has("dd")) return 6;
        if (mapping.Has("lo")) return 7;
        table.freeSecret(block, 100);
    }
    return 0;
}

TEST_F(SystemTest, PastTheLockedMemoryLimitBlocksStillComeOutOfCoreDumpsWithOneLogLine) {
    if (!kMlockWorks) GTEST_SKIP() << "mlock does nothing under this sanitizer, so it cannot fail";
    EXPECT_EXIT(std::exit(UnlockedBlocks(services_)), ::testing::ExitedWithCode(0), "");
    EXPECT_THAT(LogFileLines(),
                ::testing::ElementsAre(LogLine(
                    "callbacks/secret_memory_callbacks.cpp", "allocSecret",
                    "key memory cannot be locked against swapping (system error 1; the locked-memory limit?): "
                    "the block is used unlocked, and later blocks that fail to lock are not logged again")));
}

}  // namespace
}  // namespace quelt::test
