// What only Windows has: the store and the log under %LOCALAPPDATA%,
// owner-only access rights on the directories that quelt makes, and DPAPI.
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "key_file_spoils.h"
#include "quelt_fixture.h"
#include "temp_dir.h"

namespace quelt::test {
namespace {

TEST_F(QueltTest, DefaultPlacesAreInLocalAppData) {
    const std::string app = JoinPath(JoinPath(root_, "appdata"), "quelthaven");
    RunResult r = Quelt({"init"}, "", false);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(testsupport::FileExists(JoinPath(app, "keystore.qvk")));
    EXPECT_TRUE(testsupport::FileExists(JoinPath(app, "keystore.qvk.bak")));
    EXPECT_NE(ReadFile(JoinPath(app, "quelt.log")).find("keyStorePath="), std::string::npos);
    EXPECT_NE(r.out.find(JoinPath(app, "keystore.qvk") + "\n"), std::string::npos) << r.out;
}

TEST_F(QueltTest, MissingStoreDirectoryIsCreatedOwnerOnly) {
    const std::string deep = JoinPath(JoinPath(JoinPath(root_, "not"), "yet"), "there");
    RunResult r = RunProgram(QueltBinary(), {"encrypt", "--store", deep}, "secret", Environment());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The made-up mode of the test support: 0600 when no other account may read or write.
    EXPECT_EQ(testsupport::FileMode(JoinPath(root_, "not")), 0600u);
    EXPECT_EQ(testsupport::FileMode(deep), 0600u);
    EXPECT_EQ(testsupport::FileMode(JoinPath(deep, "keystore.qvk")), 0600u);
}

// The user's account keeps the ring key (DPAPI): made, served, moved out and back.
TEST_F(QueltTest, DpapiCustodyServesAndRewrapsBothWays) {
    RunResult made = Quelt({"init", "--wrap", "dpapi:"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NE(made.out.find("custody:      dpapi:\n"), std::string::npos) << made.out;
    RunResult encrypted = Quelt({"encrypt"}, "for this account");
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
    for (const char* custody : {"none", "dpapi:"}) {
        RunResult moved = Quelt({"rewrap", "--wrap", custody});
        ASSERT_EQ(moved.exitCode, 0) << moved.err;
        EXPECT_EQ(moved.out, std::string("custody: ") + custody + "\n");
        EXPECT_EQ(Quelt({"decrypt"}, encrypted.out).out, "for this account\n") << custody;
    }
    EXPECT_NE(Quelt({"status"}).out.find("custody:      dpapi:\n"), std::string::npos);
}

// Another process keeps the store lock (this test process, through a
// handle of its own): quelt says after a second what it waits for, and gives
// up after --wait with its own exit code, or goes on once the holder lets go.
// Windows does not tell who holds a byte range.
TEST_F(QueltTest, AStoreLockHeldElsewhereIsWaitedForAloudAndWithinTheBound) {
    Encrypt("made");
    const std::string lock = PrimaryPath() + ".lock";
    HANDLE holder = CreateFileA(lock.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE) << lock << ": error " << GetLastError();
    OVERLAPPED at{};
    ASSERT_TRUE(LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at));
    const std::string waiting = "waiting for the store lock " + lock + ", held by another process (giving up after ";
    RunResult gaveUp = Quelt({"status", "--wait", "2"});
    EXPECT_EQ(gaveUp.exitCode, 7) << gaveUp.err;
    EXPECT_NE(gaveUp.err.find("quelt status: " + waiting + "2 s; --wait SECONDS)"), std::string::npos) << gaveUp.err;
    EXPECT_NE(gaveUp.err.find("status 0x1037: "), std::string::npos) << gaveUp.err;

    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1800));
        OVERLAPPED first{};
        UnlockFileEx(holder, 0, 1, 0, &first);
    });
    RunResult r = Quelt({"status", "--wait", "60"});
    release.join();
    CloseHandle(holder);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("quelt status: " + waiting + "60 s; --wait SECONDS)"), std::string::npos) << r.err;
}

}  // namespace

// None of its own: how a DACL that lets others in is judged is checked with
// the file services (tests/windows/services_test.cpp).
std::vector<KeyFileSpoil> PlatformKeyFileSpoils() { return {}; }

}  // namespace quelt::test
