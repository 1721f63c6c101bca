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

// Runs the real quelt binary against stores under the test's own root and checks exit code, output
// and the one-line error together. The tests go from misplaced, missing and damaged stores through
// refused Base64 input to repair, logging, rotation and the status report. Exit code 3 stands for
// a key-store failure and 4 for a refused decryption. Tests that expect a refusal also look at the
// disk afterwards where the command might have made or changed something.
TEST_F(QueltTest, StoreDirectoryThatIsAFileIsAKeyStoreFailure) {
    WriteFile(JoinPath(root_, "plainfile"), "x");
    RunResult r = RunProgram(QueltBinary(), {"status", "--store", JoinPath(root_, "plainfile")}, "", Environment());
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(IsOneLine(r.err)) << r.err;
    EXPECT_EQ(r.out, "");
}

// A key-store file given as the store's folder, or a folder as the log, is
// named as such, and nothing is made in it or beside it.
TEST_F(QueltTest, PlacesOfTheWrongKindAreNamed) {
    ASSERT_EQ(Quelt({"init"}).exitCode, 0);
    // Kept to show at the end that no refused command rewrote the file.
    const std::string primary = ReadFile(PrimaryPath());
    // Shared by the cases that point at the primary file. It stops before the remedy, because the
    // advice repeats the way the place was given: as --store or as QUELT_STORE=. The backup case
    // spells out its own line, since its path differs.
    const std::string names = " names the key store's folder, and " + PrimaryPath() + " is a file: the store in it is ";
    struct Case {
        std::vector<std::string> args;
        EnvChanges environment;
        int exitCode;
        std::string line;
    };
    // A wrong store place is a store failure, 3, while a folder given as the log is a usage error,
    // 2. The log case passes a good store, so only the log can be at fault.
    const std::vector<Case> cases = {
        {{"status", "--store", PrimaryPath()}, {}, 3, "quelt status: --store" + names + "--store " + store_},
        {{"encrypt", "--store", PrimaryPath()}, {}, 3, "quelt encrypt: --store" + names + "--store " + store_},
        {{"decrypt", "--store", BackupPath()}, {}, 3,
         "quelt decrypt: --store names the key store's folder, and " + BackupPath() + " is a file: the store in it "
         "is --store " + store_},
        {{"status"}, {"QUELT_STORE=" + PrimaryPath()}, 3,
         "quelt status: QUELT_STORE" + names + "QUELT_STORE=" + store_},
        {{"status", "--log", root_, "--store", store_}, {}, 2,
         "quelt status: --log names the log file, and " + root_ + " is a folder: give a file in it, as in --log " +
             JoinPath(root_, "quelt.log")},
    };
    for (const Case& c : cases) {
        RunResult r = Quelt(c.args, "text", false, c.environment);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.line;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(IsOneLine(r.err)) << r.err;
        EXPECT_EQ(WithoutEnding(r.err), c.line);
    }
    EXPECT_EQ(ReadFile(PrimaryPath()), primary);
    // The file that the log message suggests must not have been made by the refusal itself.
    EXPECT_FALSE(testsupport::FileExists(JoinPath(root_, "quelt.log")));
}

TEST_F(QueltTest, StoreOptionOverridesEnvironment) {
    const std::string env = JoinPath(root_, "envstore");
    const std::string option = JoinPath(root_, "optstore");

    // First the variable alone, to show that it works. Without this step the second half could
    // pass merely because the variable is ignored.
    ASSERT_EQ(Quelt({"init"}, "", false, {"QUELT_STORE=" + env}).exitCode, 0);
    EXPECT_TRUE(testsupport::FileExists(JoinPath(env, "keystore.qvk")));

    // The variable now names a path that does not exist yet, envstore2. Its absence afterwards
    // shows that the option won, which the already existing envstore could not show.
    RunResult r = Quelt({"init", "--store", option}, "", false, {"QUELT_STORE=" + env + "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(testsupport::FileExists(JoinPath(option, "keystore.qvk")));
    EXPECT_FALSE(testsupport::FileExists(env + "2"));
    EXPECT_NE(r.out.find(JoinPath(option, "keystore.qvk")), std::string::npos) << r.out;
}

// A mistyped --store would otherwise become a fresh ring that refuses every text.
TEST_F(QueltTest, CommandsThatNeedAStoreRefuseAPlaceWithoutOneAndMakeNothing) {
    const std::string typo = JoinPath(root_, "typo");
    // Each command comes with input that suits it, so that the missing store is the only reason
    // left to refuse. The rows with options give valid values for the same reason.
    const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
        {{"decrypt"}, "QUJD"},         {{"status"}, ""},          {{"status", "--json"}, ""},
        {{"reencrypt"}, "QUJD\n"},     {{"drop", "--retired-before", "2026-01-01"}, ""},
        {{"drop", "--key", "1"}, ""},  {{"rewrap", "--wrap", "none"}, ""},
        // A rotation would make a ring only to report its second key.
        {{"rotate"}, ""},              {{"rotate", "--every", "30"}, ""}, {{"home", "push"}, ""},
    };
    // The pair is copied, not referenced, because --store is appended to args and the table is
    // const.
    for (auto [args, input] : commands) {
        args.insert(args.end(), {"--store", typo});
        RunResult r = Quelt(args, input, false);
        EXPECT_EQ(r.exitCode, 3) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_TRUE(IsOneLine(r.err)) << r.err;
        // Strips the line ending, \n or \r\n, so that one expected text serves both platforms. If
        // nothing but line endings were there, find_last_not_of would give npos, and npos + 1
        // wraps to 0, an empty text.
        EXPECT_EQ(r.err.substr(0, r.err.find_last_not_of("\r\n") + 1),
                  "quelt " + args[0] + ": no key store at " + typo + " (make one with `quelt init --store " + typo +
                      "` or by encrypting)");
    }
    // Neither the mistyped folder nor a place for logs may appear. The state folder belongs to the
    // POSIX layout and appdata to the Windows one, so both are checked everywhere.
    EXPECT_FALSE(testsupport::FileExists(typo));
    EXPECT_FALSE(testsupport::FileExists(JoinPath(root_, "state"))) << "a log folder was made for no store";
    EXPECT_FALSE(testsupport::FileExists(JoinPath(root_, "appdata")));
}

TEST_F(QueltTest, DamagedStoreFailsWithExitThreeAndIsLeftUntouched) {
    std::string base64 = Encrypt("secret");
    ASSERT_FALSE(base64.empty());
    std::string primary = ReadFile(PrimaryPath());
    std::string damaged = primary;
    // Changes bytes 0, 7, 14 and so on. XOR with a nonzero mask always alters a byte, so the file
    // is sure to differ whatever it held.
    for (std::size_t i = 0; i < damaged.size(); i += 7) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    WriteFile(PrimaryPath(), damaged);
    // Both copies get the same damage. With one good copy left, the store would be repaired from
    // it, as ARestoredCopyIsToldOnceOnStandardError shows.
    WriteFile(BackupPath(), damaged);

    const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
        {{"encrypt"}, "secret"}, {{"decrypt"}, base64}, {{"status"}, ""}, {{"rotate"}, ""}};
    for (const auto& [args, input] : commands) {
        RunResult r = Quelt(args, input);
        EXPECT_EQ(r.exitCode, 3) << args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_TRUE(IsOneLine(r.err)) << args[0] << ": " << r.err;
        // The message must name the command and the store's file, and further on carry a library
        // status in hex.
        EXPECT_NE(r.err.find("quelt " + args[0] + ": key store " + PrimaryPath()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("status 0x"), std::string::npos) << r.err;
        // Compared after every command: a new ring written over the damaged one would lose the old
        // keys for good, and encrypt or rotate are the commands that write.
        EXPECT_EQ(ReadFile(PrimaryPath()), damaged) << args[0];
        EXPECT_EQ(ReadFile(BackupPath()), damaged) << args[0];
    }
}

// Always yields a different character, even where the text already holds an A, and one that is
// still in the Base64 alphabet. The position must lie inside the string.
std::string FlipCharacter(std::string s, std::size_t at) {
    s[at] = s[at] == 'A' ? 'B' : 'A';
    return s;
}

TEST_F(QueltTest, WrongOrTruncatedBase64IsRefusedWithExitFour) {
    std::string good = Encrypt("secret");
    // Guards the cuts and positions below; substr throws when its start lies past the end.
    ASSERT_GE(good.size(), 16u);
    // The encrypted text is 60 characters for 45 bytes. Cutting 4 leaves valid Base64 of 42 bytes,
    // so the fault shows only in decryption, while cutting 1 breaks the Base64 itself. The flips
    // hit the middle and the very start. The encryption adds 39 bytes, so a text of 960 bytes, the
    // limit named in the status texts, gives 999 bytes or 1332 characters; 1336 is one group of
    // four more. The null byte is built as a string of length one because a literal would end at
    // it.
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
        // rfind with position 0 looks only at the start, so this is a prefix test.
        EXPECT_EQ(r.err.rfind("quelt decrypt: decryption refused: ", 0), 0u) << r.err;
    }
}

// Input that never was a Base64 text is named as such, not as a cipher-text
// fault; so are two texts, a wrapped one, and one whose padding was lost.
TEST_F(QueltTest, DecryptSaysWhenTheInputIsEmptyOrNotBase64) {
    // Encryption adds 39 bytes, and Base64 pads by the remainder modulo 3: 6 + 39 = 45 leaves 0, 1
    // + 39 = 40 leaves 1, and 2 + 39 = 41 leaves 2.
    const std::string good = Encrypt("secret");  // 45 bytes: no padding
    const std::string twoPads = Encrypt("a");     // 40 bytes: "=="
    const std::string onePad = Encrypt("ab");     // 41 bytes: "="
    // The cases below cut off exactly this padding, so a change in the overhead fails here first
    // and not in a puzzling message later.
    ASSERT_EQ(twoPads.substr(twoPads.size() - 2), "==");
    ASSERT_EQ(onePad.back(), '=');
    ASSERT_NE(onePad[onePad.size() - 2], '=');
    const std::string wrapped = "the input is wrapped: one text over ";
    // Positions in the messages count bytes from 1. Replacing the character after the first 20 by
    // a newline makes it character 21; the joined rest is 59 characters, no multiple of 4, so it
    // is not taken for a wrapped text. Likewise the two-byte letter is reported by its first byte,
    // 0xC3. The 60-character text cut to 59 and the 56-character one cut to 55 both leave 3 modulo
    // 4, yet only the second is told that padding is missing, so length alone cannot decide.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "the input is empty"},
        {"\r\n", "the input is empty"},
        {" \t", "the input is empty"},
        {good.substr(0, 20) + "\n" + good.substr(20), wrapped + "2 lines; join them into one line"},
        {good.substr(0, 16) + "\r\n" + good.substr(16, 16) + "\r\n" + good.substr(32), wrapped + "3 lines"},
        {twoPads + "\n" + good, "the input holds 2 texts, one per line: decrypt takes one text; reencrypt takes one "
                                "text per line"},
        {good + "\n" + good + "\r\n" + onePad, "the input holds 3 texts, one per line"},
        // A newline that neither splits texts nor wraps one is a foreign character.
        {good.substr(0, 20) + "\n" + good.substr(21), "the input is not Base64 text: character 21 (byte 0x0A)"},
        {twoPads.substr(0, twoPads.size() - 2), "the input is not Base64 text: its padding is missing: '==' belongs "
                                                "at its end"},
        {twoPads.substr(0, twoPads.size() - 1), "the input is not Base64 text: its padding is missing: one more '=' "
                                                "belongs at its end"},
        {onePad.substr(0, onePad.size() - 1), "the input is not Base64 text: its padding is missing: '=' belongs at "
                                              "its end"},
        // A text without padding that lost a character was cut short, which the library says.
        {good.substr(0, good.size() - 1), "status 0x2005: "},
        {" " + good, "the input is not Base64 text: character 1 (a space) is none of A-Z, a-z, 0-9, + and /"},
        {good.substr(0, 4) + "\t" + good.substr(4), "the input is not Base64 text: character 5 (a tab) is none of"},
        {good.substr(0, 4) + "\xC3\xA9" + good.substr(4), "the input is not Base64 text: character 5 (byte 0xC3)"},
        {good.substr(0, 4) + "-" + good.substr(4), "the input is not Base64 text: character 5 ('-') is none of"},
        {good + "\r \n", "the input is not Base64 text: character " + std::to_string(good.size() + 1) +
                              " (byte 0x0D) is none of"},
        {good.substr(0, 8) + "=" + good.substr(9), "the input is not Base64 text: '=' only pads the end"},
        {"QUJD===", "the input is not Base64 text: '=' only pads the end"},
    };
    for (const auto& [input, why] : cases) {
        RunResult r = Quelt({"decrypt"}, input);
        EXPECT_EQ(r.exitCode, 4) << why;
        // Only the start is compared, so a case may give just the first part of a longer message.
        EXPECT_EQ(r.err.rfind("quelt decrypt: decryption refused: " + why, 0), 0u) << r.err;
        EXPECT_TRUE(IsOneLine(r.err)) << r.err;
    }
}

// vorn rewrites the bad copy as it reads, so status afterwards shows two matching copies.
TEST_F(QueltTest, ARestoredCopyIsToldOnceOnStandardError) {
    ASSERT_FALSE(Encrypt("kept").empty());
    // Leaves the primary as the only copy; status has to bring the backup back from it.
    std::remove(BackupPath().c_str());
    RunResult repaired = Quelt({"status"});
    ASSERT_EQ(repaired.exitCode, 0) << repaired.err;
    EXPECT_TRUE(IsOneLine(repaired.err)) << repaired.err;
    EXPECT_NE(repaired.err.find("quelt status: warning: a key-store copy was missing, damaged or older"),
              std::string::npos)
        << repaired.err;
    // The same run that warns already reports the repaired state, so the repair comes before the
    // report.
    EXPECT_NE(repaired.out.find("backup copy:  matches the primary\n"), std::string::npos) << repaired.out;
    // The second run finds both copies in place and must be silent.
    EXPECT_EQ(Quelt({"status"}).err, "");
}

// A log that cannot take the lines is told once and never stops the command.
TEST_F(QueltTest, ALogFileThatCannotBeWrittenIsToldOnce) {
    const std::string base64 = Encrypt("secret");
    WriteFile(JoinPath(root_, "plainfile"), "x");
    // One parent folder does not exist and the other is a plain file, so each gives its own
    // reason. The log path and the reason must both appear in the single warning line.
    const std::vector<std::pair<std::string, std::string>> logs = {
        {JoinPath(JoinPath(root_, "missing"), "quelt.log"), "is missing); the debug lines are not kept"},
        {JoinPath(JoinPath(root_, "plainfile"), "quelt.log"), "is not a folder); the debug lines are not kept"},
    };
    for (const auto& [log, said] : logs) {
        RunResult r = Quelt({"decrypt", "--log", log}, base64);
        // The failed log costs only the debug lines: the text is still decrypted and the exit code
        // stays 0.
        EXPECT_EQ(r.exitCode, 0) << log << ": " << r.err;
        EXPECT_EQ(r.out, "secret\n");
        EXPECT_TRUE(IsOneLine(r.err)) << r.err;
        EXPECT_NE(r.err.find(log), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    }
}

TEST_F(QueltTest, RotateKeepsOlderTextsReadable) {
    // Encrypted under the first key, before the rotation makes key 2 the active one.
    std::string before = Encrypt("first");
    RunResult rotated = Quelt({"rotate"});
    ASSERT_EQ(rotated.exitCode, 0) << rotated.err;
    EXPECT_EQ(rotated.out, "active key: 2\n");
    std::string after = Encrypt("second");

    // Both texts go through the same store, so the old key must have been kept beside the new one.
    EXPECT_EQ(Quelt({"decrypt"}, before).out, "first\n");
    EXPECT_EQ(Quelt({"decrypt"}, after).out, "second\n");
    RunResult status = Quelt({"status"});
    EXPECT_NE(status.out.find("keys:         2\n"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("active key:   2, created "), std::string::npos) << status.out;
}

// Writes two digits for each byte, high half first: 0x3F gives 3f. digits must hold 16 characters,
// in the case wanted. The loop variable is unsigned so that bytes from 0x80 up do not become
// negative indexes.
std::string Hex(const std::string& bytes, const char* digits) {
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

TEST_F(QueltTest, StatusShowsTheStoreButNoKeyBytes) {
    ASSERT_EQ(Quelt({"init"}).exitCode, 0);
    ASSERT_EQ(Quelt({"rotate"}).exitCode, 0);
    RunResult r = Quelt({"status"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The labels are matched with their padding, so the column layout is part of what is checked.
    for (const char* line : {"key store:    ", "backup:       ", "keys:         2\n", "active key:   2, created ",
                             "generation:   ", "backup copy:  matches the primary\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
    EXPECT_NE(r.out.find(PrimaryPath() + "\n"), std::string::npos);
    EXPECT_NE(r.out.find(BackupPath() + "\n"), std::string::npos);

    // No run of six bytes of the store, raw or in hex, shows up in the output.
    std::string store = ReadFile(PrimaryPath());
    // Keeps the search below from passing on an empty or tiny file: 64 bytes give at least 59
    // windows.
    ASSERT_GE(store.size(), 64u);
    // The end is tested as i + 6 so that the unsigned size is never subtracted from.
    for (std::size_t i = 0; i + 6 <= store.size(); ++i) {
        std::string window = store.substr(i, 6);
        bool printable = true;
        for (unsigned char c : window) printable = printable && std::isprint(c);
        // A run of printable bytes could also occur in the report as ordinary text, so it is not
        // searched for raw. Its hex form is still checked in both cases.
        if (!printable) {
            EXPECT_EQ(r.out.find(window), std::string::npos) << "raw bytes at " << i;
        }
        EXPECT_EQ(r.out.find(Hex(window, "0123456789abcdef")), std::string::npos) << "hex at " << i;
        EXPECT_EQ(r.out.find(Hex(window, "0123456789ABCDEF")), std::string::npos) << "HEX at " << i;
    }
}

}  // namespace
}  // namespace quelt::test
