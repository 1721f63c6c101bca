// Key stores in custody through quelt: init makes one, plain or under a key
// file; rewrap moves it and back with every text still opening; status names
// the custody; a copy without its key file opens nowhere and changes nothing.
#include <cstdio>
#include <string>
#include <vector>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include "quelt_fixture.h"
#include "environment.h"
#include "temp_dir.h"

namespace quelt::test {
namespace {

// Gives the 32 bytes that a key file must hold exactly. A failed draw is reported with EXPECT
// rather than ASSERT, since ASSERT returns without a value and cannot stand in a function that
// returns a string.
std::string RandomKey() {
    std::string key(32, '\0');
    EXPECT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(&key[0]), static_cast<int>(key.size())), 1);
    return key;
}

// What status shows of a key file's key: the first 16 bytes of SHA-256 over
// a fixed label and the key, in hex.
std::string Fingerprint(const std::string& key) {
    // The key follows the label directly, with no separator or terminator. A random key may hold
    // zero bytes, so the hash takes its length from size() and not from a C string's end.
    const std::string input = "vorn custody key fingerprint" + key;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The high four bits come first, so byte 0xA7 becomes "a7". The loop stops at half of the
    // 32-byte digest, which gives 32 hex digits.
    for (int i = 0; i < 16; ++i) hex += {digits[digest[i] >> 4], digits[digest[i] & 15]};
    return hex;
}

// A test starts with a key file in place but no store: the store comes from init or from the first
// Encrypt, and which of the two is part of what the tests check.
class QueltCustodyTest : public QueltTest {
protected:
    // The base goes first because root_, used on the next line, belongs to it.
    void SetUp() override {
        QueltTest::SetUp();
        keyFile_ = JoinPath(root_, "custody.key");
        WriteOwnerOnlyFile(keyFile_, RandomKey());
    }

    // The same text serves as the argument of --wrap and as the value expected back from init,
    // rewrap and status, so the path must come back unchanged.
    std::string FileCustody() const { return "file:" + keyFile_; }

    // The value of one line of status ("custody:      none" gives "none").
    std::string StatusLine(const std::string& label) const {
        // Runs status anew at each call, so it reads the store as it stands now and needs one that
        // opens. The label is sought with its colon, which keeps "custody" from matching the
        // "custody key:" line. For "custody:      none" the search for a non-space starts at 8 and
        // stops at 14, and the newline at 18 leaves four characters, "none". A missing label
        // returns the whole output, so the caller's comparison fails with it in view.
        RunResult r = Quelt({"status"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string start = label + ":";
        std::string::size_type at = r.out.find(start);
        if (at == std::string::npos) return "(no " + label + " line in: " + r.out + ")";
        at = r.out.find_first_not_of(' ', at + start.size());
        return r.out.substr(at, r.out.find('\n', at) - at);
    }

    // Returns standard output alone, with the newline that quelt adds to the text. The exit code
    // is not looked at: a failed run shows up as a text that does not match.
    std::string Decrypt(const std::string& base64) const { return Quelt({"decrypt"}, base64).out; }

    // Holds the path, not the key. Tests remove or replace the file there while a store still
    // refers to it.
    std::string keyFile_;
};

struct InitCase {
    const char* name;
    bool wrapped;  // --wrap file:<key file>; else no --wrap at all
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// InitCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class QueltInitTest : public QueltCustodyTest, public ::testing::WithParamInterface<InitCase> {};

// The steps build on one another: the store is made, used and rotated first, so the refusals at
// the end are tried on a store that already holds work.
TEST_P(QueltInitTest, MakesTheStoreThatServesAndRefusesToMakeItAgain) {
    const std::string custody = GetParam().wrapped ? FileCustody() : "none";
    std::vector<std::string> args = {"init"};
    if (GetParam().wrapped) args.insert(args.end(), {"--wrap", custody});
    RunResult made = Quelt(args);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Standard output is compared whole, so an added line fails here. The notice that a store was
    // made belongs on standard error.
    EXPECT_EQ(made.out, "key store:    " + PrimaryPath() + "\ncustody:      " + custody + "\n");
    EXPECT_TRUE(IsOneLine(made.err)) << made.err;
    EXPECT_EQ(WithoutEnding(made.err), MadeStoreLine("init"));
    EXPECT_EQ(StatusLine("custody"), custody);
    EXPECT_EQ(StatusLine("keys"), "1");

    // Encrypted before the rotation and decrypted on both sides of it: a rotated store must keep
    // opening older texts, and its custody must not change.
    const std::string base64 = Encrypt("kept in custody");
    EXPECT_EQ(Decrypt(base64), "kept in custody\n");
    ASSERT_EQ(Quelt({"rotate"}).exitCode, 0);
    EXPECT_EQ(Decrypt(base64), "kept in custody\n");
    EXPECT_EQ(StatusLine("custody"), custody);

    // A store there, whole or only one of its files, is left byte for byte.
    const std::string primary = ReadFile(PrimaryPath());
    const std::string backup = ReadFile(BackupPath());
    // The order matters: the primary is removed at the start of the second pass and stays gone for
    // both of its runs. With two custodies in each pass, init is refused four times.
    for (bool onlyBackup : {false, true}) {
        if (onlyBackup) std::remove(PrimaryPath().c_str());
        for (const std::string& wrap : {std::string("none"), FileCustody()}) {
            RunResult again = Quelt({"init", "--wrap", wrap});
            EXPECT_EQ(again.exitCode, 3) << wrap;
            EXPECT_EQ(again.out, "");
            EXPECT_TRUE(IsOneLine(again.err)) << again.err;
            // rfind with position 0 tests that the line starts with this text and leaves its
            // ending open. The primary's path is named even when the backup is the one file left.
            EXPECT_EQ(again.err.rfind("quelt init: key store " + PrimaryPath() +
                                          " could not be made: status 0x101A: a key store is already there",
                                      0),
                      0u)
                << again.err;
            // In the second pass this also shows that a refused init does not restore the primary
            // from the backup.
            EXPECT_EQ(testsupport::FileExists(PrimaryPath()), !onlyBackup);
            if (!onlyBackup) {
                EXPECT_EQ(ReadFile(PrimaryPath()), primary);
            }
            EXPECT_EQ(ReadFile(BackupPath()), backup);
        }
    }
}

// The lambda's names end the test names, as in ".../Plain". GoogleTest wants them unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Custodies, QueltInitTest,
                         ::testing::Values(InitCase{"Plain", false}, InitCase{"KeyFile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first Encrypt makes a store without custody. An init with a key file must not take that
// store over, so the custody stays "none" and the text still opens.
TEST_F(QueltCustodyTest, InitRefusesAStoreThatFirstUseMade) {
    const std::string base64 = Encrypt("made on first use");
    const std::string primary = ReadFile(PrimaryPath());
    RunResult r = Quelt({"init", "--wrap", FileCustody()});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("status 0x101A"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(PrimaryPath()), primary);
    EXPECT_EQ(StatusLine("custody"), "none");
    EXPECT_EQ(Decrypt(base64), "made on first use\n");
}

// Goes from plain to one key file, to a second one and back to plain. The list of texts grows by
// one at each step, so the three steps check one, two and three texts and the last loop checks
// four.
TEST_F(QueltCustodyTest, RewrapBothWaysKeepsEveryText) {
    std::vector<std::pair<std::string, std::string>> texts;  // Base64 text, plain text
    texts.emplace_back(Encrypt("plain store"), "plain store");
    const std::string otherKey = JoinPath(root_, "other.key");
    WriteOwnerOnlyFile(otherKey, RandomKey());
    const std::string steps[] = {FileCustody(), "file:" + otherKey, "none"};
    for (const std::string& custody : steps) {
        const std::string before = ReadFile(PrimaryPath());
        RunResult r = Quelt({"rewrap", "--wrap", custody});
        ASSERT_EQ(r.exitCode, 0) << custody << ": " << r.err;
        EXPECT_EQ(r.out, "custody: " + custody + "\n");
        EXPECT_NE(ReadFile(PrimaryPath()), before) << custody;
        // The backup has to follow the primary, or it would still depend on the custody just left.
        EXPECT_EQ(ReadFile(BackupPath()), ReadFile(PrimaryPath())) << custody;
        EXPECT_EQ(StatusLine("custody"), custody);
        EXPECT_EQ(StatusLine("keys"), "1") << "a rewrap makes no key";
        // The key's fingerprint, so that an operator checks each host holds it; none without a key file.
        const RunResult json = Quelt({"status", "--json"});
        // Without a key file the two forms differ: the plain output drops the line, while the JSON
        // keeps the field with null.
        if (custody == "none") {
            EXPECT_EQ(Quelt({"status"}).out.find("custody key:"), std::string::npos);
            EXPECT_NE(json.out.find("\"custody_fingerprint\":null"), std::string::npos) << json.out;
        } else {
            // substr(5) cuts off "file:", leaving the path of the key file in force at this step.
            const std::string fingerprint = Fingerprint(ReadFile(custody.substr(5)));
            EXPECT_EQ(StatusLine("custody key"), "fingerprint " + fingerprint);
            EXPECT_NE(json.out.find("\"custody_fingerprint\":\"" + fingerprint + "\""), std::string::npos) << json.out;
        }
        for (const auto& [base64, plain] : texts) EXPECT_EQ(Decrypt(base64), plain + "\n") << custody;
        // Added after the loop above, so a text made under this custody is first opened under the
        // next one, or after the key files are gone.
        texts.emplace_back(Encrypt("after " + custody), "after " + custody);
    }
    // Back in the clear, the key files no longer matter.
    std::remove(keyFile_.c_str());
    std::remove(otherKey.c_str());
    for (const auto& [base64, plain] : texts) EXPECT_EQ(Decrypt(base64), plain + "\n");
}

TEST_F(QueltCustodyTest, RewrapRefusalsLeaveTheStoreAsItWas) {
    // No store: none is made, not even its directory.
    RunResult none = Quelt({"rewrap", "--wrap", FileCustody()});
    // This refusal has to come before the first Encrypt below, which makes the store and its
    // directory.
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_TRUE(IsOneLine(none.err)) << none.err;
    EXPECT_NE(none.err.find("no key store at " + store_ + " (make one with"), std::string::npos) << none.err;
    EXPECT_FALSE(testsupport::FileExists(store_));

    const std::string base64 = Encrypt("stays");
    const std::string primary = ReadFile(PrimaryPath());
    // Exit code 3 goes with a custody text that is well formed but whose key file is absent, and 2
    // with a text refused as wrong usage. The length message is matched up to its first digit
    // because the total varies with the folder: "file:" and the name already make 1105, and a
    // folder path of ordinary length keeps it below 2000.
    const struct {
        std::string wrap;
        int exitCode;
        std::string shown;
    } refused[] = {
        {"file:" + JoinPath(root_, "no-such.key"), 3, "status 0x1017"},
        {"tape:", 2, "--wrap names no custody"},
        {"file:" + JoinPath(root_, std::string(1100, 'k')), 2,
         "--wrap is too long: the custody text is 1" /* 1100 and the folder's length */},
    };
    for (const auto& c : refused) {
        RunResult r = Quelt({"rewrap", "--wrap", c.wrap});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.wrap;
        EXPECT_TRUE(IsOneLine(r.err)) << r.err;
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadFile(PrimaryPath()), primary) << c.wrap;
        // Compared with the primary's bytes, so this also relies on the two files being equal
        // after first use.
        EXPECT_EQ(ReadFile(BackupPath()), primary) << c.wrap;
    }
    EXPECT_EQ(Decrypt(base64), "stays\n");
}

TEST_F(QueltCustodyTest, BadCustodyTextsAreUsageErrorsThatMakeNothing) {
    // Covers an unknown scheme, an empty path, an empty text, a PIN written into the URI, a rewrap
    // without its option, and --wrap given to a command that does not take it.
    const std::vector<std::vector<std::string>> wrong = {
        {"init", "--wrap", "tape:"},
        {"init", "--wrap", "file:"},
        {"init", "--wrap", ""},
        {"init", "--wrap", "pkcs11:token=t;object=k?pin-value=1234"},
        {"rewrap"},
        {"rewrap", "--wrap", "pkcs11:object=k?pin-value=1234"},
        {"encrypt", "--wrap", "none"},
    };
    for (const auto& args : wrong) {
        RunResult r = Quelt(args, "secret");
        EXPECT_EQ(r.exitCode, 2) << args[0] << " " << args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find("1234"), std::string::npos) << "a PIN is never repeated: " << r.err;
        // Matters for encrypt above all, which makes a store on first use: the bad option must be
        // refused before that happens.
        EXPECT_FALSE(testsupport::FileExists(PrimaryPath())) << args[0] << " " << args.back();
    }
    RunResult pin = Quelt({"init", "--wrap", "pkcs11:object=k?pin-value=1234"});
    EXPECT_NE(pin.err.find("QUELT_PKCS11_PIN"), std::string::npos) << pin.err;
}

// The policy in force shows in status; a store that does not meet it opens
// for no command, and both its files stay as they are.
TEST_F(QueltCustodyTest, StatusShowsThePolicyAndAStoreOutsideItOpensForNoCommand) {
    ASSERT_EQ(Quelt({"init", "--wrap", FileCustody()}).exitCode, 0);
    EXPECT_EQ(StatusLine("policy"), "none");
    // Set in the test's own process, from which quelt inherits it. The store is under a key file,
    // so "file" is met and "pkcs11" below is not.
    testsupport::SetVariable("QUELT_REQUIRE_CUSTODY", "file");
    EXPECT_EQ(StatusLine("policy"), "file (QUELT_REQUIRE_CUSTODY)");
    testsupport::SetVariable("QUELT_REQUIRE_CUSTODY", "pkcs11");
    const std::string primary = ReadFile(PrimaryPath());
    RunResult r = Quelt({"status"});
    // Cleared as soon as the run is over, so that quelt runs started later from this process do
    // not inherit the policy.
    testsupport::SetVariable("QUELT_REQUIRE_CUSTODY", nullptr);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("status 0x101F: the key store's custody does not meet the custody policy in force"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(PrimaryPath()), primary);
    EXPECT_EQ(ReadFile(BackupPath()), primary);
}

// Both files copied to another folder, the key file gone or another key in
// its place: every command fails, and neither file changes.
TEST_F(QueltCustodyTest, ACopiedStoreWithoutItsKeyOpensNowhereAndMintsNothing) {
    ASSERT_EQ(Quelt({"init", "--wrap", FileCustody()}).exitCode, 0);
    const std::string base64 = Encrypt("worth copying");
    const std::string copy = JoinPath(root_, "copy");
    ASSERT_TRUE(testsupport::MakeDirectory(copy));
    const std::string primary = ReadFile(PrimaryPath());
    const std::string backup = ReadFile(BackupPath());
    WriteFile(JoinPath(copy, "keystore.qvk"), primary);
    WriteFile(JoinPath(copy, "keystore.qvk.bak"), backup);
    // Kept in memory because the cases below remove and overwrite the file, and the last step
    // needs the same bytes again.
    const std::string key = ReadFile(keyFile_);

    const struct {
        const char* name;
        std::string keyFile;  // what stands at the key file's path; empty: nothing
        const char* status;
    } cases[] = {{"no key file", "", "status 0x1017"}, {"another key", RandomKey(), "status 0x1019"}};
    // Arguments paired with standard input. Five commands under two cases make ten runs, among
    // them those that would write to a store they could open.
    const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
        {{"encrypt"}, "secret"}, {{"decrypt"}, base64}, {{"status"}, ""}, {{"rotate"}, ""},
        {{"rewrap", "--wrap", "none"}, ""}};
    for (const auto& c : cases) {
        // The store refers to its key file by path, so the copy looks here too, although it lies
        // in another folder. Removing the file first leaves the path empty for the case without a
        // key.
        std::remove(keyFile_.c_str());
        if (!c.keyFile.empty()) WriteOwnerOnlyFile(keyFile_, c.keyFile);
        for (const auto& [args, input] : commands) {
            std::vector<std::string> withCopy = args;
            withCopy.insert(withCopy.end(), {"--store", copy});
            // The command names its own store, so the third argument is false, as in the other
            // calls here that pass --store.
            RunResult r = Quelt(withCopy, input, false);
            EXPECT_EQ(r.exitCode, 3) << c.name << ", " << args[0] << ": " << r.err;
            EXPECT_EQ(r.out, "") << c.name << ", " << args[0];
            EXPECT_NE(r.err.find(c.status), std::string::npos) << c.name << ", " << args[0] << ": " << r.err;
            EXPECT_EQ(ReadFile(JoinPath(copy, "keystore.qvk")), primary) << c.name << ", " << args[0];
            EXPECT_EQ(ReadFile(JoinPath(copy, "keystore.qvk.bak")), backup) << c.name << ", " << args[0];
        }
    }
    // With its own key back, the copy opens like the original.
    std::remove(keyFile_.c_str());
    // Shows that the missing key alone kept the copy shut: the same bytes at the same path open
    // it, and the ten failed runs left no damage.
    WriteOwnerOnlyFile(keyFile_, key);
    EXPECT_EQ(Quelt({"decrypt", "--store", copy}, base64, false).out, "worth copying\n");
}

}  // namespace
}  // namespace quelt::test
