// The key store as quelt handles it: where it lives, how it is made, what a
// damaged one or a bad Base64 text gives, what status shows.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quelt_fixture.h"
#include "temp_dir.h"

namespace quelt::test {
namespace {

TEST_F(QueltTest, StoreDirectoryThatIsAFileIsAKeyStoreFailure) {
    WriteFile(JoinPath(root_, "plainfile"), "x");
    RunResult r = RunProgram(QueltBinary(), {"status", "--store", JoinPath(root_, "plainfile")}, "", Environment());
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(IsOneLine(r.err)) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(QueltTest, StoreOptionOverridesEnvironment) {
    const std::string env = JoinPath(root_, "envstore");
    const std::string option = JoinPath(root_, "optstore");

    ASSERT_EQ(Quelt({"status"}, "", false, {"QUELT_STORE=" + env}).exitCode, 0);
    EXPECT_TRUE(testsupport::FileExists(JoinPath(env, "keystore.qvk")));

    RunResult r = Quelt({"status", "--store", option}, "", false, {"QUELT_STORE=" + env + "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(testsupport::FileExists(JoinPath(option, "keystore.qvk")));
    EXPECT_FALSE(testsupport::FileExists(env + "2"));
    EXPECT_NE(r.out.find(JoinPath(option, "keystore.qvk")), std::string::npos) << r.out;
}

TEST_F(QueltTest, DamagedStoreFailsWithExitThreeAndIsLeftUntouched) {
    std::string base64 = Encrypt("secret");
    ASSERT_FALSE(base64.empty());
    std::string primary = ReadFile(PrimaryPath());
    std::string damaged = primary;
    for (std::size_t i = 0; i < damaged.size(); i += 7) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    WriteFile(PrimaryPath(), damaged);
    WriteFile(BackupPath(), damaged);

    const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
        {{"encrypt"}, "secret"}, {{"decrypt"}, base64}, {{"status"}, ""}, {{"rotate"}, ""}};
    for (const auto& [args, input] : commands) {
        RunResult r = Quelt(args, input);
        EXPECT_EQ(r.exitCode, 3) << args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_TRUE(IsOneLine(r.err)) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("quelt " + args[0] + ": key store " + PrimaryPath()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("status 0x"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(PrimaryPath()), damaged) << args[0];
        EXPECT_EQ(ReadFile(BackupPath()), damaged) << args[0];
    }
}

std::string FlipCharacter(std::string s, std::size_t at) {
    s[at] = s[at] == 'A' ? 'B' : 'A';
    return s;
}

TEST_F(QueltTest, WrongOrTruncatedBase64IsRefusedWithExitFour) {
    std::string good = Encrypt("secret");
    ASSERT_GE(good.size(), 16u);
    const std::vector<std::string> refused = {
        good.substr(0, good.size() - 4),
        good.substr(0, good.size() - 1),
        good.substr(4),
        FlipCharacter(good, good.size() / 2),
        FlipCharacter(good, 2),
        good.substr(0, 20) + "\n" + good.substr(20),
        "",
        "\n",
        "!!!!not base64!!!!",
        std::string(1336, 'A'),
        std::string(5000, 'A'),
        good.substr(0, 8) + std::string(1, '\0') + good.substr(8),
    };
    for (const std::string& input : refused) {
        RunResult r = Quelt({"decrypt"}, input);
        EXPECT_EQ(r.exitCode, 4) << "input: " << input.substr(0, 60);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(IsOneLine(r.err)) << r.err;
        EXPECT_EQ(r.err.rfind("quelt decrypt: decryption refused: ", 0), 0u) << r.err;
    }
}

TEST_F(QueltTest, RotateKeepsOlderTextsReadable) {
    std::string before = Encrypt("first");
    RunResult rotated = Quelt({"rotate"});
    ASSERT_EQ(rotated.exitCode, 0) << rotated.err;
    EXPECT_EQ(rotated.out, "active key: 2\n");
    std::string after = Encrypt("second");

    EXPECT_EQ(Quelt({"decrypt"}, before).out, "first\n");
    EXPECT_EQ(Quelt({"decrypt"}, after).out, "second\n");
    RunResult status = Quelt({"status"});
    EXPECT_NE(status.out.find("keys:         2\n"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("active key:   2, created "), std::string::npos) << status.out;
}

std::string Hex(const std::string& bytes, const char* digits) {
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

TEST_F(QueltTest, StatusShowsTheStoreButNoKeyBytes) {
    ASSERT_EQ(Quelt({"rotate"}).exitCode, 0);
    RunResult r = Quelt({"status"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* line : {"key store:    ", "backup:       ", "keys:         2\n", "active key:   2, created ",
                             "generation:   ", "backup copy:  matches the primary\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
    EXPECT_NE(r.out.find(PrimaryPath() + "\n"), std::string::npos);
    EXPECT_NE(r.out.find(BackupPath() + "\n"), std::string::npos);

    // No run of six bytes of the store, raw or in hex, shows up in the output.
    std::string store = ReadFile(PrimaryPath());
    ASSERT_GE(store.size(), 64u);
    for (std::size_t i = 0; i + 6 <= store.size(); ++i) {
        std::string window = store.substr(i, 6);
        bool printable = true;
        for (unsigned char c : window) printable = printable && std::isprint(c);
        if (!printable) {
            EXPECT_EQ(r.out.find(window), std::string::npos) << "raw bytes at " << i;
        }
        EXPECT_EQ(r.out.find(Hex(window, "0123456789abcdef")), std::string::npos) << "hex at " << i;
        EXPECT_EQ(r.out.find(Hex(window, "0123456789ABCDEF")), std::string::npos) << "HEX at " << i;
    }
}

}  // namespace
}  // namespace quelt::test
