// No key byte in a core of a live process: a child initialises vorn through
// the system's real callback table on a plain key store (made, rotated, then
// loaded again from its files), encrypts and decrypts once and waits; gcore
// takes its core, and none of the keys that the store file holds is in it.
// The program plays its own child.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "callbacks/services.h"
#include "child_process.h"
#include "craft_store.h"
#include "log/log_path.h"
#include "temp_dir.h"
#include "tolq.h"
#include "vorn.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kChildFlag = "--core-child";
constexpr int kRotations = 2;
// The plain key-store format: a 36-byte header whose last field is the key
// count, then 48-byte records with the key's 32 bytes at offset 16.
constexpr std::size_t kHeaderBytes = testsupport::KeyRecordAt(0);
constexpr std::size_t kRecordBytes = testsupport::kStoreKeyRecord;
constexpr std::size_t kKeyOffset = 24;
// The core is a few MB. A cap on its size (in KiB, for ulimit -f) and on
// gcore's time keeps a child that grew beyond all bounds from filling the
// disk or hanging the test; gdb writes a core cut at the cap and says nothing.
constexpr std::size_t kCoreCapKiB = 256 * 1024;

// What the child keeps in ordinary heap memory, to show that the core holds
// the heap at all. Put together only here, so no argument matches it.
std::string HeapMarker(const std::string& seed) { return "heap marker " + seed; }
std::string* gHeapMarker = nullptr;

// <primary> <backup> <dir> <seed>: works with the keys, then says it is ready
// and waits to be killed (for at most a minute).
int CoreChild(char** argv) {
    const std::string dir = argv[2];
    quelt::SetLogFilePath((dir + "/debug.log").c_str());
    gHeapMarker = new std::string(HeapMarker(argv[3]));
    CallbackTable table;
    quelt::BuildCallbackTable(&table);
    VornServices services;
    quelt::BuildVornServices(&services);
    if (PlimRegFuncEx(&table) != VORN_OK || PlimRegServicesEx(&services) != VORN_OK) return 2;
    const KeyStoreFiles files{argv[0], argv[1], nullptr};
    if (PlimInitializeEx(1, &files, nullptr, nullptr) != VORN_OK) return 3;
    for (int i = 0; i < kRotations; ++i) {
        uint32_t id = 0;
        if (PlimRotateKeyEx(&id) != VORN_OK) return 4;
    }
    // Loaded again, so the ring in memory is the one read from the files.
    if (PlimFinalizeEx() != VORN_OK || PlimInitializeEx(1, &files, nullptr, nullptr) != VORN_OK) return 5;
    const unsigned char plain[] = "a text for the core test";
    unsigned char cipher[sizeof plain + TOLQ_OVERHEAD];
    uint32_t cipherLen = sizeof cipher;
    if (TolqEncryptEx(0, 9, plain, sizeof plain, cipher, &cipherLen) != TOLQ_OK) return 6;
    unsigned char back[sizeof plain];
    uint32_t backLen = sizeof back;
    if (TolqDecryptEx(0, cipher, cipherLen, back, &backLen) != TOLQ_OK || backLen != sizeof plain) return 7;
    testsupport::WriteFileBytes(dir + "/ready", {1});
    std::this_thread::sleep_for(60s);
    return 0;
}

bool Contains(const std::vector<unsigned char>& haystack, const void* needle, std::size_t size) {
    return memmem(haystack.data(), haystack.size(), needle, size) != nullptr;
}

TEST(VornCore, ACoreOfAnInitialisedProcessHoldsNoKeyByte) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory, terabytes of it, would go into the core";
#endif
    if (std::system("command -v gcore > /dev/null 2>&1") != 0) GTEST_SKIP() << "gcore (from gdb) is not installed";
    const std::string dir = testsupport::MakeTempDir("vorn-core");
    const std::string primary = dir + "/keys.vks";
    const std::string seed = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    testsupport::Child child = testsupport::StartChild(
        testsupport::SelfPath(), {kChildFlag, primary, dir + "/keys.vks.bak", dir, seed});
    ASSERT_GE(child.id, 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!testsupport::FileExists(dir + "/ready") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const bool ready = testsupport::FileExists(dir + "/ready");
    const std::string pid = std::to_string(child.id);
    const std::string core = dir + "/core." + pid;
    // debuginfod would look for symbols on the network; the core needs none.
    const std::string command = "ulimit -f " + std::to_string(kCoreCapKiB) + "; DEBUGINFOD_URLS= timeout 60 gcore -o " +
                                dir + "/core " + pid + " > " + dir + "/gcore.out 2>&1";
    const int gcore = ready ? std::system(command.c_str()) : -1;
    ::kill(static_cast<pid_t>(child.id), SIGKILL);
    testsupport::WaitChild(&child);
    ASSERT_TRUE(ready) << "the child never got ready";

    std::vector<unsigned char> bytes;
    const bool taken = testsupport::ReadFileBytes(core, &bytes);
    std::remove(core.c_str());
    if (!taken || gcore != 0) {
        std::vector<unsigned char> out;
        testsupport::ReadFileBytes(dir + "/gcore.out", &out);
        const std::string said(out.begin(), out.end());
        if (said.find("not permitted") != std::string::npos) GTEST_SKIP() << "ptrace is not permitted here: " << said;
        FAIL() << "gcore gave " << gcore << (taken ? "" : " and no core") << ": " << said;
    }
    ASSERT_LT(bytes.size(), kCoreCapKiB * 1024) << "the core was cut at its cap";
    ASSERT_TRUE(Contains(bytes, HeapMarker(seed).data(), HeapMarker(seed).size())) << "the core holds no heap";

    std::vector<unsigned char> store;
    ASSERT_TRUE(testsupport::ReadFileBytes(primary, &store));
    ASSERT_GE(store.size(), kHeaderBytes);
    std::uint32_t count = 0;
    std::memcpy(&count, store.data() + kHeaderBytes - 4, 4);  // little endian, as this machine
    ASSERT_EQ(count, 1u + kRotations);
    ASSERT_GE(store.size(), kHeaderBytes + kRecordBytes * count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* key = store.data() + kHeaderBytes + kRecordBytes * i + kKeyOffset;
        EXPECT_FALSE(Contains(bytes, key, VORN_KEY_BYTES)) << "key " << i + 1 << " is in the core";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], kChildFlag) == 0) return CoreChild(argv + 2);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
