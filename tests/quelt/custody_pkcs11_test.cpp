// A key store in the custody of a SoftHSM token through quelt: init makes the
// key in the token, the PIN comes from QUELT_PKCS11_PIN or from the URI's
// pin-source file and never from the command line or the store. Linux only.
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "quelt_fixture.h"
#include "softhsm_token.h"
#include "temp_dir.h"

namespace quelt::test {
namespace {

class QueltPkcs11Test : public QueltTest {
protected:
    void SetUp() override {
        QueltTest::SetUp();
        if (!testsupport::SoftHsmInstalled()) GTEST_SKIP() << "softhsm2 is not installed";
        std::string error;
        ASSERT_TRUE(testsupport::MakeSoftHsmToken(JoinPath(root_, "token"), "quelt", "pin-4711", &token_, &error))
            << error;
    }

    // SOFTHSM2_CONF is set in this process and so reaches quelt; the PIN only when asked for.
    RunResult WithPin(std::vector<std::string> args, const std::string& input = "") const {
        return Quelt(std::move(args), input, true, {"QUELT_PKCS11_PIN=" + token_.pin});
    }
    RunResult WithoutPin(std::vector<std::string> args, const std::string& input = "") const {
        return Quelt(std::move(args), input, true, {"QUELT_PKCS11_PIN"});
    }

    testsupport::SoftHsmToken token_;
};

TEST_F(QueltPkcs11Test, InitMakesTheKeyInTheTokenAndThePinNeverReachesTheStore) {
    const std::string uri = token_.Uri("quelt-custody");
    RunResult made = WithPin({"init", "--wrap", uri});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NE(made.out.find("custody:      " + uri + "\n"), std::string::npos) << made.out;
    testsupport::SecretKeyFacts facts;
    std::string error;
    ASSERT_TRUE(testsupport::InspectSecretKeys(token_, "quelt-custody", &facts, &error)) << error;
    EXPECT_EQ(facts.count, 1);
    EXPECT_FALSE(facts.extractable);

    RunResult encrypted = WithPin({"encrypt"}, "in the token's care");
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
    EXPECT_EQ(WithPin({"decrypt"}, encrypted.out).out, "in the token's care\n");
    RunResult status = WithPin({"status"});
    EXPECT_NE(status.out.find("custody:      " + uri + "\n"), std::string::npos) << status.out;
    for (const std::string& file : {PrimaryPath(), BackupPath()})
        EXPECT_EQ(ReadFile(file).find(token_.pin), std::string::npos) << file;

    // Without a PIN the store stays shut and as it was.
    const std::string primary = ReadFile(PrimaryPath());
    RunResult shut = WithoutPin({"decrypt"}, encrypted.out);
    EXPECT_EQ(shut.exitCode, 3);
    EXPECT_NE(shut.err.find("status 0x1033"), std::string::npos) << shut.err;
    EXPECT_EQ(ReadFile(PrimaryPath()), primary);

    // Moved to a URI that names its PIN file, it opens without the variable.
    const std::string withFile = token_.UriWithPinFile("quelt-custody");
    ASSERT_EQ(WithPin({"rewrap", "--wrap", withFile}).exitCode, 0);
    EXPECT_EQ(WithoutPin({"decrypt"}, encrypted.out).out, "in the token's care\n");
    ASSERT_TRUE(testsupport::InspectSecretKeys(token_, "quelt-custody", &facts, &error)) << error;
    EXPECT_EQ(facts.count, 1) << "a rewrap to the same key makes none";
}

// A key that someone put under the URI's label beforehand, public and
// extractable (no PIN needed to make it, and its value known to them): init
// refuses to keep the store under it, and writes no store.
TEST_F(QueltPkcs11Test, InitRefusesAKeyPlantedInTheTokenAndWritesNoStore) {
    testsupport::SecretKeyModel planted;
    planted.label = "quelt-custody";
    planted.sensitive = false;
    planted.extractable = true;
    planted.isPrivate = false;
    {
        testsupport::TokenSession planter;
        std::string error;
        ASSERT_TRUE(planter.Open(token_, false, &error)) << error;
        ASSERT_TRUE(planter.CreateSecretKey(planted, &error)) << error;
    }
    RunResult refused = WithPin({"init", "--wrap", token_.Uri("quelt-custody")});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_NE(refused.err.find("status 0x101E"), std::string::npos) << refused.err;
    EXPECT_FALSE(testsupport::FileExists(PrimaryPath()));
    EXPECT_FALSE(testsupport::FileExists(BackupPath()));
    testsupport::SecretKeyFacts facts;
    std::string error;
    ASSERT_TRUE(testsupport::InspectSecretKeys(token_, "quelt-custody", &facts, &error)) << error;
    EXPECT_EQ(facts.count, 1) << "a key was made beside the planted one";
}

// Each way the URI or its PIN fails init, with the exact line quelt prints:
// the PIN file named by its path, a missing PIN by where one comes from.
TEST_F(QueltPkcs11Test, EachPinOrUriFaultHasItsOwnLine) {
    const std::string widePin = JoinPath(root_, "wide.pin");
    WriteOwnerOnlyFile(widePin, token_.pin + "\n");
    ASSERT_EQ(chmod(widePin.c_str(), 0644), 0);
    const std::string absentPin = JoinPath(root_, "absent.pin");
    const std::string noKey = "pkcs11:token=" + testsupport::PercentEncode(token_.label) +
                              "?module-path=" + testsupport::PercentEncode(testsupport::kSoftHsmModule);
    const struct {
        const char* name;
        std::string uri;
        EnvChanges pin;
        std::string line;  // after "could not be made: "
    } cases[] = {
        {"no object= or id=", noKey, {"QUELT_PKCS11_PIN=" + token_.pin},
         "status 0x1034: the pkcs11: URI names no key: add object=LABEL or id=..."},
        {"no PIN", token_.Uri("k"), {"QUELT_PKCS11_PIN"},
         "status 0x1033: the token needs a PIN and none was given: set QUELT_PKCS11_PIN or add pin-source=file:PATH "
         "to the URI"},
        {"wrong PIN", token_.Uri("k"), {"QUELT_PKCS11_PIN=not-" + token_.pin}, "status 0x1016: the token refused the PIN"},
        {"PIN file others may read", token_.Uri("k", "pin-source=file:" + testsupport::PercentEncode(widePin)),
         {"QUELT_PKCS11_PIN"},
         "status 0x1032: the PKCS#11 PIN file cannot be used: missing, unreadable, not the user's alone, or too long "
         "(PIN file " + widePin + ")"},
        {"missing PIN file", token_.Uri("k", "pin-source=file:" + testsupport::PercentEncode(absentPin)),
         {"QUELT_PKCS11_PIN"},
         "status 0x1032: the PKCS#11 PIN file cannot be used: missing, unreadable, not the user's alone, or too long "
         "(PIN file " + absentPin + ")"},
    };
    for (const auto& c : cases) {
        RunResult r = Quelt({"init", "--wrap", c.uri}, "", true, c.pin);
        EXPECT_EQ(r.exitCode, 3) << c.name;
        EXPECT_EQ(ErrorLines(r), "quelt init: key store " + PrimaryPath() + " could not be made: " + c.line + "\n") << c.name;
        EXPECT_FALSE(testsupport::FileExists(PrimaryPath())) << c.name;
    }
}

// A relative PIN file would be read from wherever a later command runs: the
// store keeps it absolute, as it keeps a key file's path.
TEST_F(QueltPkcs11Test, InitKeepsARelativePinFileAsAnAbsoluteOne) {
    WriteOwnerOnlyFile(JoinPath(root_, "my pin"), token_.pin + "\n");
    const std::string uri = token_.Uri("quelt-custody", "pin-source=file:my%20pin");
    RunResult made = RunProgram("/bin/sh", {"-c", "cd \"$R\" && \"$Q\" init --store \"$D\" --wrap \"$U\""}, "",
                                Environment({std::string("Q=") + QueltBinary(), "R=" + root_, "D=" + store_,
                                             "U=" + uri, "QUELT_PKCS11_PIN"}));
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string kept = token_.Uri("quelt-custody", "pin-source=file:" +
                                                             testsupport::PercentEncode(JoinPath(root_, "my pin")));
    EXPECT_NE(made.out.find("custody:      " + kept + "\n"), std::string::npos) << made.out;
    RunResult encrypted = WithoutPin({"encrypt"}, "from any folder");
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
    EXPECT_EQ(WithoutPin({"decrypt"}, encrypted.out).out, "from any folder\n");
}

}  // namespace
}  // namespace quelt::test
