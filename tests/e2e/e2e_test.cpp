// The whole system with the real companions, seen only through the four
// exported functions: round trips, limits, threads and several processes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "e2e_children.h"
#include "quelthavenvorn.h"
#include "temp_dir.h"
#include "tolq.h"
#include "vorn.h"

namespace {

// Gives a test its store and log paths in a temporary folder and releases the library at the end
// if the test left it initialised. SetUp does not initialise, because some tests start with calls
// before initialisation or leave the store to child processes.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::MakeTempDir("e2e");
        primary_ = dir_ + "/keys.vks";
        backup_ = dir_ + "/keys.vks.bak";
        log_ = dir_ + "/debug.log";
    }

    void TearDown() override {
        if (initialised_) QueltClientVornRelease();
    }

    void Init() {
        // A failed assertion leaves Init before the flag is set, so TearDown does not release what
        // was never initialised.
        ASSERT_EQ(QueltClientVornInit(primary_.c_str(), backup_.c_str(), log_.c_str()), 0);
        initialised_ = true;
    }

    // The order is the one the child roles read at indexes 1 to 3, right after the role name.
    std::vector<std::string> StoreArgs() const { return {primary_, backup_, log_}; }

    static std::string EncryptText(const std::string& text) {
        char base64[QUELT_BASE64_BUFFER_SIZE];
        // EXPECT rather than ASSERT, since a gtest ASSERT can only return from a void function and
        // this one returns the text.
        EXPECT_EQ(QueltClientVornEncrypt(text.c_str(), base64), 0) << text.size() << " bytes";
        return base64;
    }

    std::string dir_;
    std::string primary_;
    std::string backup_;
    std::string log_;
    bool initialised_ = false;
};

TEST_F(EndToEnd, RoundTripsUpToTheLargestTextThatFits) {
    Init();
    std::string everyByte;
    // Zero is left out because the text is passed as a C string and would end there. The values
    // from 128 up show that bytes outside ASCII survive.
    for (int b = 1; b <= 255; ++b) everyByte += static_cast<char>(b);
    const std::string texts[] = {"", "x", std::string(100, 'a'), std::string(960, 'z'), everyByte};
    for (const std::string& text : texts) {
        const std::string base64 = EncryptText(text);
        // The cipher text is 39 bytes longer than the text, and Base64 turns each started group of
        // 3 bytes into 4 characters. The empty text gives 4 * (41 / 3) = 52, and 960 bytes give
        // 999, exactly 333 groups, so 1332.
        EXPECT_EQ(base64.size(), 4 * ((text.size() + 39 + 2) / 3)) << text.size();
        EXPECT_EQ(base64.find('\n'), std::string::npos);
        char plain[QUELT_BLOCK_SIZE];
        // A fill other than zero proves that the zero bytes checked after the text were written by
        // the decryption and were not in the buffer before.
        std::memset(plain, 0x7F, sizeof plain);
        ASSERT_EQ(QueltClientVornDecrypt(base64.c_str(), plain), 0) << text.size();
        EXPECT_EQ(std::string(plain, text.size()), text);
        EXPECT_EQ(std::string(plain + text.size(), sizeof plain - text.size()),
                  std::string(sizeof plain - text.size(), '\0'))
            << "the block is padded with zero bytes, length " << text.size();
    }
}

TEST_F(EndToEnd, SameTextTwiceGivesTwoDifferentCipherTexts) {
    Init();
    EXPECT_NE(EncryptText("same"), EncryptText("same"));
}

TEST_F(EndToEnd, TextOneByteTooLongIsRefusedAndTheOutputLeftAlone) {
    Init();
    // One more than the 960 bytes that the round trip test shows to fit.
    const std::string tooLong(961, 'q');
    char base64[QUELT_BASE64_BUFFER_SIZE];
    std::memset(base64, 0x55, sizeof base64);
    EXPECT_EQ(QueltClientVornEncrypt(tooLong.c_str(), base64), -1);
    for (char c : base64) ASSERT_EQ(c, 0x55);
}

TEST_F(EndToEnd, ChangedBase64TextIsRefusedAndTheOutputLeftAlone) {
    Init();
    std::string base64 = EncryptText("do not change me");
    // Swaps one character for another of the Base64 alphabet, so the text stays well formed and
    // the refusal has to come from the changed cipher bytes. Character 10 carries bits of decoded
    // bytes 7 and 8. The choice between A and B makes sure that the character really changes.
    base64[10] = base64[10] == 'A' ? 'B' : 'A';
    char plain[QUELT_BLOCK_SIZE];
    std::memset(plain, 0x33, sizeof plain);
    EXPECT_NE(QueltClientVornDecrypt(base64.c_str(), plain), 0);
    for (char c : plain) ASSERT_EQ(c, 0x33);
}

TEST_F(EndToEnd, CompanionStatusesReachTheHostAcrossTheLifecycle) {
    char base64[QUELT_BASE64_BUFFER_SIZE];
    char plain[QUELT_BLOCK_SIZE];
    std::memset(base64, 0x55, sizeof base64);
    // Before initialisation, and after release, tolq answers for itself.
    EXPECT_EQ(QueltClientVornEncrypt("too early", base64), static_cast<int32_t>(TOLQ_E_NOT_INITIALISED));
    EXPECT_EQ(static_cast<unsigned char>(base64[0]), 0x55);
    Init();
    const std::string cipher = EncryptText("across the lifecycle");
    // Initialising again with the same paths is accepted, while another primary path is refused
    // below. The second success is not counted: one release ends both, and the next one returns
    // -1.
    EXPECT_EQ(QueltClientVornInit(primary_.c_str(), backup_.c_str(), log_.c_str()), 0);
    const std::string other = dir_ + "/other.vks";
    EXPECT_EQ(QueltClientVornInit(other.c_str(), backup_.c_str(), log_.c_str()),
              static_cast<int32_t>(VORN_E_ALREADY_INITIALISED));
    ASSERT_EQ(QueltClientVornRelease(), 0);
    // Cleared by hand because the test released without TearDown; Init sets it again further down.
    initialised_ = false;
    EXPECT_EQ(QueltClientVornRelease(), -1);
    EXPECT_EQ(QueltClientVornDecrypt(cipher.c_str(), plain), static_cast<int32_t>(TOLQ_E_NOT_INITIALISED));
    Init();
    // The keys were dropped at the release, so this opens only if the second initialisation loads
    // the same ring from the store files.
    ASSERT_EQ(QueltClientVornDecrypt(cipher.c_str(), plain), 0);
    EXPECT_STREQ(plain, "across the lifecycle");
}

TEST_F(EndToEnd, TextEncryptedInOneProcessDecryptsInALaterOne) {
    // Each role runs in a fresh process, so the second can have the key only from the store files
    // that the first one left.
    const std::string self = testsupport::SelfPath();
    const std::string out = dir_ + "/cipher.b64";
    const std::string text = "written by the first process";
    std::vector<std::string> encrypt = {e2e::kChildFlag, "encrypt"};
    for (const std::string& a : StoreArgs()) encrypt.push_back(a);
    encrypt.insert(encrypt.end(), {text, out});
    ASSERT_EQ(testsupport::RunChild(self, encrypt), 0);

    std::vector<std::string> decrypt = {e2e::kChildFlag, "decrypt"};
    for (const std::string& a : StoreArgs()) decrypt.push_back(a);
    decrypt.insert(decrypt.end(), {out, text});
    EXPECT_EQ(testsupport::RunChild(self, decrypt), 0);
    // A wrong expectation fails: the check in the child is real.
    decrypt.back() = "something else";
    // The same cipher text with another expected text: the child opens it, finds the difference
    // and exits with kMismatch.
    EXPECT_NE(testsupport::RunChild(self, decrypt), 0);
}

TEST_F(EndToEnd, EightThreadsOfAThousandRoundTrips) {
    Init();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            // Each thread has buffers of its own, so the library's state is the only thing the
            // threads share besides the counter.
            char base64[QUELT_BASE64_BUFFER_SIZE];
            char plain[QUELT_BLOCK_SIZE];
            for (int i = 0; i < 1000; ++i) {
                const std::string text = "thread " + std::to_string(t) + " round " + std::to_string(i);
                // Failures are counted rather than asserted here, so a bad round does not stop the
                // thread and the total of 8000 rounds is judged once after the joins.
                if (QueltClientVornEncrypt(text.c_str(), base64) != 0 ||
                    QueltClientVornDecrypt(base64, plain) != 0 || text != plain) {
                    failures++;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(testsupport::FileExists(log_));
}

TEST_F(EndToEnd, ReleaseWhileOtherThreadsEncryptGivesStatusesNeverACrash) {
    // The host may release at any moment: calls in flight get a status back.
    const int32_t notInitialised = static_cast<int32_t>(TOLQ_E_NOT_INITIALISED);
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::atomic<int> served{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            char base64[QUELT_BASE64_BUFFER_SIZE];
            char plain[QUELT_BLOCK_SIZE];
            // The threads start before the first initialisation and run across all the rounds, so
            // they also call while nothing is initialised. Success and the not-initialised status
            // are the two results allowed; any other is counted as unexpected.
            while (!done.load()) {
                const int32_t encrypted = QueltClientVornEncrypt("released underneath", base64);
                if (encrypted == 0) {
                    served++;
                    // A release and a new initialisation may fall between the two calls. The text
                    // must still open then, because every round loads the same store files.
                    const int32_t decrypted = QueltClientVornDecrypt(base64, plain);
                    if (decrypted == 0) {
                        if (std::strcmp(plain, "released underneath") != 0) unexpected++;
                    } else if (decrypted != notInitialised) {
                        unexpected++;
                    }
                } else if (encrypted != notInitialised) {
                    unexpected++;
                }
            }
        });
    }
    // Every other round stays open until a few texts were encrypted, so that
    // releases meet calls in flight both at their start and in full flow.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int round = 0; round < 300; ++round) {
        ASSERT_EQ(QueltClientVornInit(primary_.c_str(), backup_.c_str(), log_.c_str()), 0) << round;
        // In even rounds the target is the present count, so the release follows at once. In odd
        // rounds it is three more: with 40 served, the round stays open until 43.
        const int wanted = served.load() + (round % 2) * 3;
        while (served.load() < wanted && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_EQ(QueltClientVornRelease(), 0) << round;
    }
    // Set after the last release and before the joins, since the threads leave their loops on
    // nothing else.
    done = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(unexpected.load(), 0);
    // Recorded in the test report and not judged, because how many texts get through depends on
    // scheduling.
    RecordProperty("served", served.load());
}

TEST_F(EndToEnd, FourProcessesStartingTogetherShareOneNewKeyRing) {
    constexpr int kChildren = 4;
    const std::string self = testsupport::SelfPath();
    const std::string go = dir_ + "/go";
    std::vector<testsupport::Child> children;
    for (int i = 0; i < kChildren; ++i) {
        std::vector<std::string> args = {e2e::kChildFlag, "race"};
        for (const std::string& a : StoreArgs()) args.push_back(a);
        // The last four arguments of the race role: the file to wait for, the folder for the
        // texts, the child's index and the number of children.
        args.insert(args.end(), {go, dir_, std::to_string(i), std::to_string(kChildren)});
        children.push_back(testsupport::StartChild(self, args));
        ASSERT_GE(children.back().id, 0);
    }
    // Written only after every child has been started; until then they poll for it, which brings
    // their initialisations close together.
    ASSERT_TRUE(e2e::WriteTextAtomically(go, "go"));
    for (int i = 0; i < kChildren; ++i) EXPECT_EQ(testsupport::WaitChild(&children[i]), 0) << "child " << i;

    // One ring, written once: both copies agree, and this process opens every text too.
    std::vector<unsigned char> primary;
    std::vector<unsigned char> backup;
    ASSERT_TRUE(testsupport::ReadFileBytes(primary_, &primary));
    ASSERT_TRUE(testsupport::ReadFileBytes(backup_, &backup));
    EXPECT_EQ(primary, backup);
    // This process joins only after the children have ended, so it cannot have made the ring it
    // reads.
    Init();
    for (int i = 0; i < kChildren; ++i) {
        std::string base64;
        ASSERT_TRUE(e2e::ReadText(dir_ + "/out-" + std::to_string(i), &base64));
        char plain[QUELT_BLOCK_SIZE];
        ASSERT_EQ(QueltClientVornDecrypt(base64.c_str(), plain), 0);
        EXPECT_STREQ(plain, ("text " + std::to_string(i)).c_str());
    }
}

}  // namespace

namespace {

std::string Hex(const std::string& bytes, const char* digits) {
    std::string hex;
    // The bytes are taken as unsigned so that the shift gives an index from 0 to 15: 0xA7 becomes
    // digits[10] and digits[7]. A negative char would index before the table.
    for (const unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    return hex;
}

// Neither the log file nor standard output ever holds a plain text, a Base64
// text or a key, in raw bytes or in hex, whatever the path of the calls.
TEST_F(EndToEnd, NoSecretReachesTheLogOrStandardOutput) {
    const std::string secret = "correct horse battery staple";
    ::testing::internal::CaptureStdout();
    Init();
    const std::string base64 = EncryptText(secret);
    char plain[QUELT_BLOCK_SIZE];
    EXPECT_EQ(QueltClientVornDecrypt(base64.c_str(), plain), 0);
    std::string changed = base64;
    // Takes the calls through a failing decryption as well, where an error message could be
    // tempted to quote its input.
    changed[10] = changed[10] == 'A' ? 'B' : 'A';
    EXPECT_NE(QueltClientVornDecrypt(changed.c_str(), plain), 0);
    EXPECT_EQ(QueltClientVornRelease(), 0);
    std::remove(backup_.c_str());  // the next initialisation restores it, and logs that
    Init();
    // The capture ends before the store is read and the secrets are gathered, so it covers both
    // initialisations and the calls between them.
    const std::string printed = ::testing::internal::GetCapturedStdout();

    std::vector<unsigned char> store;
    ASSERT_TRUE(testsupport::ReadFileBytes(primary_, &store));
    // The first 16 characters are searched for on their own, to catch a log line that shortens the
    // Base64 text.
    std::vector<std::string> secrets = {secret, base64, base64.substr(0, 16)};
    constexpr std::size_t kHeader = 36, kRecord = 48, kKeyOffset = 16, kKeyBytes = 32;
    // The last 32 bytes of the file are not taken for a record. In a store of 116 bytes the limit
    // is 84: the record at 36 ends there and is read, and the next would end at 132 and is not.
    for (std::size_t at = kHeader; at + kRecord <= store.size() - 32; at += kRecord) {
        const std::string key(store.begin() + at + kKeyOffset, store.begin() + at + kKeyOffset + kKeyBytes);
        secrets.insert(secrets.end(), {key, Hex(key, "0123456789abcdef"), Hex(key, "0123456789ABCDEF")});
    }
    std::vector<unsigned char> logBytes;
    ASSERT_TRUE(testsupport::ReadFileBytes(log_, &logBytes));
    const std::string log(logBytes.begin(), logBytes.end());
    // Shows that the log was written on this path, so that finding no secret in it means
    // something.
    ASSERT_NE(log.find("restoring backup"), std::string::npos) << "the restoration was not logged";
    for (const std::string& text : secrets) {
        EXPECT_EQ(log.find(text), std::string::npos) << "a secret is in the log file";
        EXPECT_EQ(printed.find(text), std::string::npos) << "a secret is on standard output";
    }
}

}  // namespace
