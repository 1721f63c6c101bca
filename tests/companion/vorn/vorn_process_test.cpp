// Several processes sharing one key store: rotations made elsewhere are found
// by a process that loaded the ring earlier, concurrent rotations under the
// process mutex lose no key, and processes that find the active key overdue
// together make one new key. The program plays its own child processes.
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "child_process.h"
#include "craft_store.h"
#include "vorn_fixture.h"

namespace {

constexpr const char* kChildFlag = "--rotating-child";
constexpr const char* kStartingChildFlag = "--starting-child";
constexpr int kChildren = 3;
constexpr int kRotations = 5;

std::string CipherPath(const std::string& dir, int child, int round) {
    return dir + "/cipher-" + std::to_string(child) + "-" + std::to_string(round);
}

std::string TextOf(int child, int round) {
    return "child " + std::to_string(child) + " round " + std::to_string(round);
}

// rotate <primary> <backup> <dir> <index>: rotates kRotations times and after
// each rotation encrypts one text with the new key into <dir>.
int RotatingChild(char** argv) {
    CallbackTable table;
    quelt::BuildCallbackTable(&table);
    VornServices services;
    quelt::BuildVornServices(&services);
    if (PlimRegFuncEx(&table) != VORN_OK || PlimRegServicesEx(&services) != VORN_OK) return 2;
    const KeyStoreFiles files{argv[0], argv[1], nullptr};
    if (PlimInitializeEx(1, &files, nullptr, nullptr) != VORN_OK) return 3;
    const int index = std::atoi(argv[3]);
    int code = 0;
    for (int round = 0; round < kRotations && code == 0; ++round) {
        uint32_t id = 0;
        if (PlimRotateKeyEx(&id) != VORN_OK) code = 4;
        const std::string text = TextOf(index, round);
        std::vector<unsigned char> cipher(text.size() + TOLQ_OVERHEAD);
        uint32_t len = static_cast<uint32_t>(cipher.size());
        if (code == 0 && TolqEncryptEx(0, 9, reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<uint32_t>(text.size()), cipher.data(), &len) != TOLQ_OK) {
            code = 5;
        }
        if (code == 0) testsupport::WriteFileBytes(CipherPath(argv[2], index, round), cipher);
    }
    PlimFinalizeEx();
    return code;
}

// start <primary> <backup> <go file>: waits for the go file, then
// initialises and finalises, as a program starting up does.
int StartingChild(char** argv) {
    CallbackTable table;
    quelt::BuildCallbackTable(&table);
    VornServices services;
    quelt::BuildVornServices(&services);
    if (PlimRegFuncEx(&table) != VORN_OK || PlimRegServicesEx(&services) != VORN_OK) return 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(argv[2])) {
        if (std::chrono::steady_clock::now() > deadline) return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const KeyStoreFiles files{argv[0], argv[1], nullptr};
    if (PlimInitializeEx(1, &files, nullptr, nullptr) != VORN_OK) return 4;
    return PlimFinalizeEx() == VORN_OK ? 0 : 5;
}

TEST_F(VornTest, ProcessesThatStartTogetherOnAnOverdueKeyMakeOneNewKey) {
    constexpr int kStarters = 8;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // One day's period; the active key was made two days ago.
    const std::vector<unsigned char> store =
        testsupport::CraftLifecycleStore({{1, now - 3 * 86400, now - 2 * 86400}, {2, now - 2 * 86400, 0}}, 3, 86400, 2);
    testsupport::WriteFileBytes(primary_, store);
    testsupport::WriteFileBytes(backup_, store);
    const std::string go = dir_ + "/go";
    std::vector<testsupport::Child> children;
    for (int i = 0; i < kStarters; ++i) {
        children.push_back(testsupport::StartChild(testsupport::SelfPath(), {kStartingChildFlag, primary_, backup_, go}));
        ASSERT_GE(children.back().id, 0);
    }
    testsupport::WriteFileBytes(go, {});
    for (int i = 0; i < kStarters; ++i) EXPECT_EQ(testsupport::WaitChild(&children[i]), 0) << "child " << i;

    ASSERT_EQ(Init(), VORN_OK);
    const PlimKeyRingInfo info = Info();
    EXPECT_EQ(info.keyCount, 3u);
    EXPECT_EQ(info.activeKeyId, 3u);
    EXPECT_EQ(info.generation, 4u);
    EXPECT_EQ(info.backupMatches, 1);
}

TEST_F(VornTest, RotationsInOtherProcessesAreFoundAndNoneIsLost) {
    ASSERT_EQ(Init(), VORN_OK);
    const std::vector<unsigned char> early = Encrypt("before any child");
    const std::string self = testsupport::SelfPath();
    std::vector<testsupport::Child> children;
    for (int i = 0; i < kChildren; ++i) {
        children.push_back(testsupport::StartChild(
            self, {kChildFlag, primary_, backup_, dir_, std::to_string(i)}));
        ASSERT_GE(children.back().id, 0);
    }
    for (int i = 0; i < kChildren; ++i) ASSERT_EQ(testsupport::WaitChild(&children[i]), 0) << "child " << i;

    // This process still holds the first ring; every text names a key it has never seen.
    for (int i = 0; i < kChildren; ++i) {
        for (int round = 0; round < kRotations; ++round) {
            EXPECT_EQ(Decrypt(Bytes(CipherPath(dir_, i, round))), TextOf(i, round));
        }
    }
    EXPECT_EQ(Decrypt(early), "before any child");
    const PlimKeyRingInfo info = Info();
    EXPECT_EQ(info.keyCount, 1u + kChildren * kRotations);
    EXPECT_EQ(info.activeKeyId, 1u + kChildren * kRotations);
    EXPECT_EQ(info.generation, 1u + kChildren * kRotations);
    EXPECT_EQ(info.backupMatches, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], kChildFlag) == 0) return RotatingChild(argv + 2);
    if (argc == 5 && std::strcmp(argv[1], kStartingChildFlag) == 0) return StartingChild(argv + 2);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
