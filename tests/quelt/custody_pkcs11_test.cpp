// A key store in the custody of a SoftHSM token through quelt: init makes the
// key in the token, the PIN comes from QUELT_PKCS11_PIN or from the URI's
// pin-source file and never from the command line or the store. Linux only.
#include <string>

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
    EXPECT_NE(shut.err.find("status 0x1016"), std::string::npos) << shut.err;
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

}  // namespace
}  // namespace quelt::test
