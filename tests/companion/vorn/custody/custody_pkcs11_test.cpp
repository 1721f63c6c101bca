// The PKCS#11 custody against SoftHSM tokens made in each test's own folder:
// the ring key wrapped and unwrapped inside the token, the key the custody
// makes there, where the PIN comes from, each refusal with its own status,
// one log line and the token's files left as they were, keys in the token
// that the custody did not make, and the module files it will load.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "custody/custody.h"
#include "custody/policy.h"
#include "softhsm_token.h"
#include "vorn_fixture.h"

namespace {

using Blob = std::vector<unsigned char>;

constexpr char kKeyLabel[] = "ring-custody";
constexpr char kPin[] = "4711-user-pin";
constexpr char kWrongPin[] = "0000-wrong-pin";
constexpr char kPinVariable[] = "QUELT_PKCS11_PIN";

Blob RingKey(unsigned char seed) {
    Blob key(vorn::kRingKeyBytes);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(seed + 7 * i);
    return key;
}

// The URI with text put at the end of its path part (";id=..." and the like).
std::string WithPath(const std::string& uri, const std::string& text) {
    std::string out = uri;
    out.insert(out.find('?'), text);
    return out;
}

class Pkcs11CustodyTest : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        ::unsetenv(kPinVariable);
        std::string error;
        ASSERT_TRUE(testsupport::MakeSoftHsmToken(dir_ + "/hsm", "custody", kPin, &token_, &error)) << error;
        uri_ = token_.UriWithPinFile(kKeyLabel);
        ASSERT_EQ(vorn::Pkcs11EnsureKey(uri_.c_str()), VORN_OK);
        ASSERT_EQ(Wrap(uri_, RingKey(1), &wrapped_), VORN_OK);
        testsupport::ResetCounts();
    }

    void TearDown() override {
        ::unsetenv(kPinVariable);
        VornTest::TearDown();
    }

    static std::uint32_t Wrap(const std::string& uri, const Blob& key, Blob* wrapped) {
        wrapped->assign(vorn::kMaxWrappedKey, 0);
        std::size_t len = wrapped->size();
        const std::uint32_t status = vorn::Pkcs11Wrap(uri.c_str(), key.data(), wrapped->data(), &len);
        wrapped->resize(status == VORN_OK ? len : 0);
        return status;
    }

    static std::uint32_t Unwrap(const std::string& uri, const Blob& wrapped, Blob* key) {
        key->assign(vorn::kRingKeyBytes, 0);
        return vorn::Pkcs11Unwrap(uri.c_str(), wrapped.data(), wrapped.size(), key->data());
    }

    // The names of the token's files: a new object is a new file. (SoftHSM
    // rewrites the token's own file at every login, so its bytes change.)
    std::set<std::string> TokenFiles() const {
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(token_.folder + "/tokens")) {
            files.insert(entry.path().string());
        }
        return files;
    }

    // One line logged since the last reset, saying fragment, and no PIN in any line.
    static void ExpectOneLogLine(const std::string& fragment) {
        const std::vector<std::string> lines = testsupport::LogMessages();
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "no line" : lines.back());
        EXPECT_NE(lines[0].find(fragment), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find(kPin), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find(kWrongPin), std::string::npos) << lines[0];
    }

    // A key put in the token as someone other than the custody would, in a
    // session of its own that ends at once.
    void Plant(const testsupport::SecretKeyModel& model, bool logIn) const {
        testsupport::TokenSession planter;
        std::string error;
        ASSERT_TRUE(planter.Open(token_, logIn, &error)) << error;
        ASSERT_TRUE(planter.CreateSecretKey(model, &error)) << error;
    }

    testsupport::SoftHsmToken token_;
    std::string uri_;
    Blob wrapped_;
};

// The module named by its path, by p11-kit's configuration name, or found
// among every module p11-kit is configured with: all reach the same key.
TEST_F(Pkcs11CustodyTest, WrapsInsideTheTokenAndUnwrapsThroughEveryWayOfNamingTheModule) {
    const std::string pinSource = "pin-source=file:" + testsupport::PercentEncode(token_.pinFile);
    const std::string path = "pkcs11:token=custody;object=" + std::string(kKeyLabel);
    const std::vector<std::string> uris = {uri_, path + "?module-name=softhsm2&" + pinSource,
                                           path + "?" + pinSource};
    // Every installed module starts in the search over p11-kit's modules;
    // tpm2-pkcs11's would keep its store under HOME.
    ::setenv("TPM2_PKCS11_STORE", dir_.c_str(), 1);
    const Blob key = RingKey(1);
    for (const std::string& uri : uris) {
        SCOPED_TRACE(uri);
        Blob wrapped;
        ASSERT_EQ(Wrap(uri, key, &wrapped), VORN_OK);
        EXPECT_EQ(wrapped.size(), 60u);
        EXPECT_NE(wrapped, wrapped_) << "a fresh IV for every wrap";
        EXPECT_EQ(std::search(wrapped.begin(), wrapped.end(), key.begin(), key.begin() + 8), wrapped.end());
        Blob unwrapped;
        ASSERT_EQ(Unwrap(uri, wrapped_, &unwrapped), VORN_OK);
        EXPECT_EQ(unwrapped, key);
        ASSERT_EQ(Unwrap(uri_, wrapped, &unwrapped), VORN_OK);
        EXPECT_EQ(unwrapped, key);
    }
    // The cost of a wrap and an unwrap, each loading the module and logging in afresh.
    constexpr int kRounds = 20;
    Blob wrapped, unwrapped;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) ASSERT_EQ(Wrap(uri_, key, &wrapped), VORN_OK);
    const auto wrapsDone = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) ASSERT_EQ(Unwrap(uri_, wrapped, &unwrapped), VORN_OK);
    const auto unwrapsDone = std::chrono::steady_clock::now();
    using Ms = std::chrono::duration<double, std::milli>;
    std::printf("SoftHSM custody: one wrap %.2f ms, one unwrap %.2f ms (mean of %d)\n",
                Ms(wrapsDone - start).count() / kRounds, Ms(unwrapsDone - wrapsDone).count() / kRounds, kRounds);
}

TEST_F(Pkcs11CustodyTest, EnsureKeyMakesOneKeyThatNeverLeavesTheToken) {
    // id is binary: a NUL in it is a byte like any other.
    const std::string uri = WithPath(token_.UriWithPinFile("with-id"), ";id=%00%A0");
    ASSERT_EQ(vorn::Pkcs11EnsureKey(uri.c_str()), VORN_OK);
    ASSERT_EQ(vorn::Pkcs11EnsureKey(uri.c_str()), VORN_OK);
    ASSERT_EQ(vorn::Pkcs11EnsureKey(uri_.c_str()), VORN_OK);
    for (const char* label : {"with-id", kKeyLabel}) {
        SCOPED_TRACE(label);
        testsupport::SecretKeyFacts facts;
        std::string error;
        ASSERT_TRUE(testsupport::InspectSecretKeys(token_, label, &facts, &error)) << error;
        EXPECT_EQ(facts.count, 1);
        EXPECT_TRUE(facts.sensitive);
        EXPECT_FALSE(facts.extractable);
        EXPECT_TRUE(facts.onToken);
        EXPECT_TRUE(facts.isPrivate);
        EXPECT_FALSE(facts.valueReadable);
        if (std::string(label) == "with-id") {
            EXPECT_EQ(facts.id, std::string("\x00\xA0", 2));
        }
    }
    // The id alone names the key too.
    const std::string byId = "pkcs11:token=custody;id=%00%A0?module-path=" +
                             testsupport::PercentEncode(testsupport::kSoftHsmModule) +
                             "&pin-source=file:" + testsupport::PercentEncode(token_.pinFile);
    Blob wrapped, unwrapped;
    ASSERT_EQ(Wrap(uri, RingKey(2), &wrapped), VORN_OK);
    ASSERT_EQ(Unwrap(byId, wrapped, &unwrapped), VORN_OK);
    EXPECT_EQ(unwrapped, RingKey(2));
}

struct PinCase {
    const char* name;
    bool pinSource;          // the URI names the PIN file
    const char* fileScheme;  // how it names it
    const char* variable;    // QUELT_PKCS11_PIN, or null for none
};

TEST_F(Pkcs11CustodyTest, ThePinComesFromThePinSourceFileOrElseTheEnvironment) {
    const PinCase cases[] = {
        {"pin file, its newline dropped", true, "file:", nullptr},
        {"pin file as file:///", true, "file://", nullptr},
        {"pin file wins over the environment", true, "file:", kWrongPin},
        {"environment", false, "", kPin},
    };
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.variable != nullptr) {
            ::setenv(kPinVariable, c.variable, 1);
        } else {
            ::unsetenv(kPinVariable);
        }
        const std::string uri =
            token_.Uri(kKeyLabel, c.pinSource ? std::string("pin-source=") + c.fileScheme +
                                                    testsupport::PercentEncode(token_.pinFile)
                                              : "");
        Blob key;
        EXPECT_EQ(Unwrap(uri, wrapped_, &key), VORN_OK);
        EXPECT_EQ(key, RingKey(1));
    }
}

enum Call { kWrapCall = 1, kUnwrapCall = 2, kEnsureCall = 4, kAllCalls = 7 };

struct Refusal {
    const char* name;
    std::uint32_t status;
    const char* logged;  // what the one log line says
    int calls;           // the calls refused
};

// Each refusal, for every call it concerns: its own status, one log line
// without a PIN, nothing written to the token, and no key given back.
TEST_F(Pkcs11CustodyTest, EachRefusalHasItsStatusAndLogLineAndLeavesTheTokenAlone) {
    const std::string pinSource = "pin-source=file:" + testsupport::PercentEncode(token_.pinFile);
    const std::string openPinFile = dir_ + "/open.pin";
    testsupport::WriteFileBytes(openPinFile, Blob(kPin, kPin + sizeof kPin - 1));
    ASSERT_EQ(::chmod(openPinFile.c_str(), 0644), 0);
    const std::string absentModule = testsupport::PercentEncode(dir_ + "/no-such-module.so");

    struct Case {
        Refusal refusal;
        std::string uri;
        const char* variable;
    };
    const Case cases[] = {
        {{"missing module", VORN_E_CUSTODY_MODULE, "cannot be loaded", kAllCalls},
         "pkcs11:token=custody;object=ring-custody?module-path=" + absentModule + "&" + pinSource, nullptr},
        {{"module p11-kit does not know", VORN_E_CUSTODY_MODULE, "no PKCS#11 module named", kAllCalls},
         "pkcs11:token=custody;object=ring-custody?module-name=no-such-module&" + pinSource, nullptr},
        {{"absent token", VORN_E_CUSTODY_TOKEN, "no PKCS#11 token matches", kAllCalls},
         "pkcs11:token=absent;object=ring-custody?module-path=" +
             testsupport::PercentEncode(testsupport::kSoftHsmModule) + "&" + pinSource,
         nullptr},
        {{"wrong PIN", VORN_E_CUSTODY_PIN, "refused the PIN", kAllCalls}, token_.Uri(kKeyLabel), kWrongPin},
        {{"no PIN", VORN_E_CUSTODY_NO_PIN, "needs a PIN", kAllCalls}, token_.Uri(kKeyLabel), nullptr},
        {{"missing PIN file", VORN_E_CUSTODY_PIN_FILE, "cannot be opened", kAllCalls},
         token_.Uri(kKeyLabel, "pin-source=file:" + testsupport::PercentEncode(dir_ + "/none.pin")), kPin},
        {{"PIN file others can read", VORN_E_CUSTODY_PIN_FILE, "this user's alone", kAllCalls},
         token_.Uri(kKeyLabel, "pin-source=file:" + testsupport::PercentEncode(openPinFile)), kPin},
        {{"PIN source that is not a file", VORN_E_CUSTODY_PIN_FILE, "not a file", kAllCalls},
         token_.Uri(kKeyLabel, "pin-source=%7Cecho"), kPin},
        {{"missing key object", VORN_E_CUSTODY_KEY, "no such secret key", kWrapCall | kUnwrapCall},
         token_.UriWithPinFile("no-such-key"), nullptr},
        {{"PIN in the URI", VORN_E_BAD_ARGUMENT, "carries a PIN", kAllCalls},
         token_.Uri(kKeyLabel, std::string("pin-value=") + kPin), nullptr},
        {{"URI p11-kit cannot parse", VORN_E_BAD_ARGUMENT, "cannot be parsed", kAllCalls},
         "pkcs11:token=custody;object=%G1", nullptr},
        {{"URI naming no key", VORN_E_CUSTODY_URI_NO_KEY, "names no key", kAllCalls},
         "pkcs11:token=custody?" + pinSource, nullptr},
        {{"URI naming a private key", VORN_E_BAD_ARGUMENT, "not a secret key", kAllCalls},
         WithPath(token_.UriWithPinFile(kKeyLabel), ";type=private"), nullptr},
        // p11-kit's values are C strings: a NUL would cut the module's path short.
        {{"NUL in module-path", VORN_E_BAD_ARGUMENT, "attribute module-path holds a NUL", kAllCalls},
         "pkcs11:token=custody;object=ring-custody?module-path=" +
             testsupport::PercentEncode(testsupport::kSoftHsmModule) + "%00junk&" + pinSource,
         nullptr},
        {{"newline in object", VORN_E_BAD_ARGUMENT, "attribute object holds a NUL", kAllCalls},
         token_.UriWithPinFile("ring-custody\nforged log line"), nullptr},
        {{"DEL in token", VORN_E_BAD_ARGUMENT, "attribute token holds a NUL", kAllCalls},
         "pkcs11:token=custody%7F;object=ring-custody?module-path=" +
             testsupport::PercentEncode(testsupport::kSoftHsmModule) + "&" + pinSource,
         nullptr},
        // p11-kit takes the last of two, a reader of the text the first.
        {{"token given twice", VORN_E_CUSTODY_URI_REPEATED, "repeats the attribute token", kAllCalls},
         "pkcs11:token=custody;token=dev;object=ring-custody?module-path=" +
             testsupport::PercentEncode(testsupport::kSoftHsmModule) + "&" + pinSource,
         nullptr},
        {{"module-path given twice", VORN_E_CUSTODY_URI_REPEATED, "repeats the attribute module-path", kAllCalls},
         "pkcs11:token=custody;object=ring-custody?module-path=" + absentModule + "&module-path=" +
             testsupport::PercentEncode(testsupport::kSoftHsmModule) + "&" + pinSource,
         nullptr},
        {{"NUL in pin-source", VORN_E_BAD_ARGUMENT, "attribute pin-source holds a NUL", kAllCalls},
         token_.Uri(kKeyLabel, "pin-source=file:" + testsupport::PercentEncode(token_.pinFile) + "%00.old"),
         nullptr},
    };
    const std::set<std::string> before = TokenFiles();
    for (const Case& c : cases) {
        if (c.variable != nullptr) {
            ::setenv(kPinVariable, c.variable, 1);
        } else {
            ::unsetenv(kPinVariable);
        }
        for (int call : {kWrapCall, kUnwrapCall, kEnsureCall}) {
            if ((c.refusal.calls & call) == 0) continue;
            SCOPED_TRACE(std::string(c.refusal.name) + ", call " + std::to_string(call));
            testsupport::ResetCounts();
            Blob out;
            std::uint32_t status = VORN_OK;
            if (call == kWrapCall) status = Wrap(c.uri, RingKey(1), &out);
            if (call == kUnwrapCall) status = Unwrap(c.uri, wrapped_, &out);
            if (call == kEnsureCall) status = vorn::Pkcs11EnsureKey(c.uri.c_str());
            EXPECT_EQ(status, c.refusal.status);
            ExpectOneLogLine(c.refusal.logged);
            if (call == kUnwrapCall) {
                EXPECT_NE(out, RingKey(1));
            }
        }
    }
    EXPECT_EQ(TokenFiles(), before);
    // The custody's own parser refuses a PIN in the URI before any backend sees it.
    Blob out(vorn::kMaxWrappedKey);
    std::size_t len = out.size();
    const std::string withPin = token_.Uri(kKeyLabel, std::string("pin-value=") + kPin);
    EXPECT_EQ(vorn::WrapRingKey(withPin.c_str(), RingKey(1).data(), out.data(), &len), VORN_E_BAD_ARGUMENT);
}

// A wrapped key that was changed anywhere, cut short, or made under another
// key of the token: the token refuses it, and no key comes back.
TEST_F(Pkcs11CustodyTest, TheTokenRefusesChangedOrForeignWrappedBytes) {
    const std::string otherUri = token_.UriWithPinFile("another-key");
    ASSERT_EQ(vorn::Pkcs11EnsureKey(otherUri.c_str()), VORN_OK);
    Blob foreign;
    ASSERT_EQ(Wrap(otherUri, RingKey(1), &foreign), VORN_OK);

    std::vector<std::pair<std::string, Blob>> cases = {{"under another key", foreign}};
    for (std::size_t at : {std::size_t{0}, std::size_t{11}, std::size_t{12}, std::size_t{43}, std::size_t{44},
                           wrapped_.size() - 1}) {
        Blob changed = wrapped_;
        changed[at] ^= 0x01;
        cases.emplace_back("bit flipped at byte " + std::to_string(at), changed);
    }
    cases.emplace_back("one byte short", Blob(wrapped_.begin(), wrapped_.end() - 1));
    Blob longer = wrapped_;
    longer.push_back(0);
    cases.emplace_back("one byte more", longer);
    cases.emplace_back("empty", Blob());

    const std::set<std::string> before = TokenFiles();
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        testsupport::ResetCounts();
        Blob key;
        EXPECT_EQ(Unwrap(uri_, bytes, &key), VORN_E_CUSTODY_REFUSED);
        EXPECT_NE(key, RingKey(1));
        ExpectOneLogLine("does not unwrap");
    }
    EXPECT_EQ(TokenFiles(), before);
}

// A whole key store in the token's custody: made by initialisation, rotated,
// moved to a plain store and back, and refused with both files left as they
// were when the token will not open it.
TEST_F(Pkcs11CustodyTest, AStoreInTheTokensCustodyServesRotatesRewrapsAndRefusesAWrongPin) {
    ASSERT_EQ(PlimSetCreationCustodyEx(uri_.c_str()), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimSetCreationCustodyEx(nullptr), VORN_OK);
    const Blob first = Encrypt("in the token's keeping");
    uint32_t id = 0;
    ASSERT_EQ(PlimRotateKeyEx(&id), VORN_OK);
    const Blob second = Encrypt("after a rotation");
    ASSERT_EQ(PlimRewrapEx("none"), VORN_OK);
    ASSERT_EQ(PlimRewrapEx(uri_.c_str()), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);

    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Decrypt(first), "in the token's keeping");
    EXPECT_EQ(Decrypt(second), "after a rotation");
    char custody[1100];
    ASSERT_EQ(PlimGetCustodyEx(custody, sizeof custody), VORN_OK);
    EXPECT_EQ(custody, uri_);
    EXPECT_EQ(std::string(custody).find(kPin), std::string::npos);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);

    const Blob stored = Bytes(primary_);
    EXPECT_EQ(std::search(stored.begin(), stored.end(), kPin, kPin + sizeof kPin - 1), stored.end());

    // The PIN from the environment instead; a wrong one refuses the store and makes nothing.
    const std::string byEnvironment = token_.Uri(kKeyLabel);
    ::setenv(kPinVariable, kPin, 1);
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimRewrapEx(byEnvironment.c_str()), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const Blob primary = Bytes(primary_);
    const Blob backup = Bytes(backup_);
    ::setenv(kPinVariable, kWrongPin, 1);
    testsupport::ResetCounts();
    EXPECT_EQ(Init(), VORN_E_CUSTODY_PIN);
    EXPECT_EQ(Bytes(primary_), primary);
    EXPECT_EQ(Bytes(backup_), backup);
    EXPECT_EQ(testsupport::Count(testsupport::kFillRandom), 0) << "a key was made";
    ::setenv(kPinVariable, kPin, 1);
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Decrypt(first), "in the token's keeping");
}

// Each way the token may fail a store in its custody fails initialisation
// with its own status, both files left byte for byte, and no key made. (A
// missing module is shown by the backend's own refusals: a module this
// process has loaded once stays loaded under its path.)
TEST_F(Pkcs11CustodyTest, EachWayTheTokenFailsAStoreLeavesBothFilesAndMakesNoKey) {
    namespace fs = std::filesystem;
    const std::string& uri = uri_;
    const std::string tokens = token_.folder + "/tokens";
    const std::string kept = dir_ + "/tokens-kept";
    const std::string conf = token_.folder + "/softhsm2.conf";
    struct Case {
        const char* name;
        uint32_t status;
        std::function<void()> spoil;
        std::function<void()> mend;
    };
    const Case cases[] = {
        {"absent token", VORN_E_CUSTODY_TOKEN, [&] { fs::rename(tokens, kept); fs::create_directory(tokens); },
         [&] { fs::remove_all(tokens); fs::rename(kept, tokens); }},
        {"wrong PIN", VORN_E_CUSTODY_PIN,
         [&] {
             fs::copy_file(token_.pinFile, kept + ".pin");
             testsupport::WriteFileBytes(token_.pinFile, {'0', '\n'});  // keeps the file's own rights
         },
         [&] { fs::remove(token_.pinFile); fs::rename(kept + ".pin", token_.pinFile); }},
        {"missing key object", VORN_E_CUSTODY_KEY,
         [&] {
             // A token of the same label elsewhere: the token is there, the key is not.
             testsupport::SoftHsmToken fresh;
             std::string error;
             ASSERT_TRUE(testsupport::MakeSoftHsmToken(dir_ + "/hsm-fresh", "custody", kPin, &fresh, &error)) << error;
         },
         [&] { ::setenv("SOFTHSM2_CONF", conf.c_str(), 1); }},
    };
    ASSERT_EQ(PlimSetCreationCustodyEx(uri.c_str()), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimSetCreationCustodyEx(nullptr), VORN_OK);
    const Blob text = Encrypt("kept by the token");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const Blob primary = Bytes(primary_);
    const Blob backup = Bytes(backup_);
    for (const Case& c : cases) {
        c.spoil();
        testsupport::ResetCounts();
        EXPECT_EQ(Init(), c.status) << c.name;
        EXPECT_EQ(Bytes(primary_), primary) << c.name;
        EXPECT_EQ(Bytes(backup_), backup) << c.name;
        EXPECT_EQ(testsupport::Count(testsupport::kFillRandom), 0) << c.name << ": a key was made";
        c.mend();
        ASSERT_EQ(Init(), VORN_OK) << "after " << c.name;
        EXPECT_EQ(Decrypt(text), "kept by the token") << c.name;
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    }
}

// Anyone who can reach the token may make public objects in it without the
// PIN. One who put an extractable key of a value they know under the URI's
// label before the store was made would, once it was taken as the custody
// key, open the ring. It is refused, no second key is made beside it, and no
// store file is written.
TEST_F(Pkcs11CustodyTest, AKeyPlantedWithoutThePinIsRefusedAndNoStoreIsMade) {
    testsupport::SecretKeyModel planted;
    planted.label = "planted";
    planted.sensitive = false;
    planted.extractable = true;
    planted.isPrivate = false;
    Plant(planted, false);
    const std::string uri = token_.UriWithPinFile("planted");
    const KeyStoreFiles files{primary_.c_str(), backup_.c_str(), nullptr};
    const std::function<std::uint32_t()> makers[] = {
        [&] { return PlimCreateStoreEx(&files, uri.c_str()); },
        [&] {
            EXPECT_EQ(PlimSetCreationCustodyEx(uri.c_str()), VORN_OK);
            const std::uint32_t status = Init();
            PlimSetCreationCustodyEx(nullptr);
            return status;
        },
    };
    for (const auto& make : makers) {
        testsupport::ResetCounts();
        EXPECT_EQ(make(), VORN_E_CUSTODY_KEY_UNFIT);
        const std::vector<std::string> lines = testsupport::LogMessages();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("refused as custody key") != std::string::npos &&
                   line.find("CKA_EXTRACTABLE is true") != std::string::npos &&
                   line.find("CKA_PRIVATE is false") != std::string::npos;
        }));
        EXPECT_FALSE(testsupport::FileExists(primary_));
        EXPECT_FALSE(testsupport::FileExists(backup_));
    }
    testsupport::SecretKeyFacts facts;
    std::string error;
    ASSERT_TRUE(testsupport::InspectSecretKeys(token_, "planted", &facts, &error)) << error;
    EXPECT_EQ(facts.count, 1) << "a key was made beside the planted one";
}

// A key under the URI's label that differs from the custody's own in one
// attribute is refused by every call, the attribute named and no other, and
// no key is made beside it; a second key beside the custody's own leaves
// which one keeps the store unsettled and is refused too.
TEST_F(Pkcs11CustodyTest, EachKeyUnlikeTheOneTheCustodyMakesIsRefusedByEveryCall) {
    using Model = testsupport::SecretKeyModel;
    struct Case {
        const char* name;
        std::function<void(Model*)> change;
        std::uint32_t status;
        const char* logged;
        const char* label;  // kKeyLabel holds the custody's own key already
    };
    const Case cases[] = {
        {"not sensitive", [](Model* m) { m->sensitive = false; }, VORN_E_CUSTODY_KEY_UNFIT, "CKA_SENSITIVE is false",
         "unfit"},
        {"extractable", [](Model* m) { m->extractable = true; }, VORN_E_CUSTODY_KEY_UNFIT, "CKA_EXTRACTABLE is true",
         "unfit"},
        {"public", [](Model* m) { m->isPrivate = false; }, VORN_E_CUSTODY_KEY_UNFIT, "CKA_PRIVATE is false", "unfit"},
        {"session object", [](Model* m) { m->onToken = false; }, VORN_E_CUSTODY_KEY_UNFIT, "CKA_TOKEN is false",
         "unfit"},
        {"AES-128", [](Model* m) { m->valueBytes = 16; }, VORN_E_CUSTODY_KEY_UNFIT, "CKA_VALUE_LEN is 16, not 32",
         "unfit"},
        {"generic secret", [](Model* m) { m->keyType = CKK_GENERIC_SECRET; }, VORN_E_CUSTODY_KEY_UNFIT,
         "CKA_KEY_TYPE is not CKK_AES", "unfit"},
        {"no encryption", [](Model* m) { m->encrypt = false; }, VORN_E_CUSTODY_KEY_UNFIT, "CKA_ENCRYPT is false",
         "unfit"},
        {"no decryption", [](Model* m) { m->decrypt = false; }, VORN_E_CUSTODY_KEY_UNFIT, "CKA_DECRYPT is false",
         "unfit"},
        {"a second key", [](Model*) {}, VORN_E_CUSTODY_KEY_TWICE, "more than one secret key", kKeyLabel},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        model.label = std::string(c.label) == kKeyLabel ? c.label : c.label + std::to_string(++round);
        c.change(&model);
        // A session object lasts only while its session does, so that session stays open.
        testsupport::TokenSession maker;
        std::string error;
        ASSERT_TRUE(maker.Open(token_, true, &error)) << error;
        ASSERT_TRUE(maker.CreateSecretKey(model, &error)) << error;
        const std::string uri = token_.UriWithPinFile(model.label);
        const std::set<std::string> before = TokenFiles();
        for (int call : {kWrapCall, kUnwrapCall, kEnsureCall}) {
            SCOPED_TRACE("call " + std::to_string(call));
            testsupport::ResetCounts();
            Blob out;
            std::uint32_t status = VORN_OK;
            if (call == kWrapCall) status = Wrap(uri, RingKey(1), &out);
            if (call == kUnwrapCall) status = Unwrap(uri, wrapped_, &out);
            if (call == kEnsureCall) status = vorn::Pkcs11EnsureKey(uri.c_str());
            EXPECT_EQ(status, c.status);
            ExpectOneLogLine(c.logged);
            const std::vector<std::string> lines = testsupport::LogMessages();
            if (c.status == VORN_E_CUSTODY_KEY_UNFIT && lines.size() == 1) {
                const std::string& line = lines[0];
                EXPECT_EQ(line.find("CKA_"), line.rfind("CKA_")) << "names another attribute too: " << line;
            }
            if (call == kUnwrapCall) {
                EXPECT_NE(out, RingKey(1));
            }
        }
        EXPECT_EQ(TokenFiles(), before) << "a key was made beside it";
    }
}

// Whether path and every folder above it are of root or this user and
// writable by no one else, as the folders of a module must be; *unsafe
// receives the first that is not.
bool InSafeFolders(const std::string& path, std::string* unsafe) {
    std::filesystem::path at = std::filesystem::canonical(path);
    for (;;) {
        struct stat info;
        if (::stat(at.c_str(), &info) != 0 || (info.st_uid != 0 && info.st_uid != ::geteuid()) ||
            (info.st_mode & 022) != 0) {
            *unsafe = at.string();
            return false;
        }
        if (at == at.root_path()) return true;
        at = at.parent_path();
    }
}

// A policy that names a token judges the token and module that the custody
// would open, read by the custody's own parse: a second token= (p11-kit
// opens the last), a label written in percent codes, another module.
TEST_F(VornTest, APolicyThatNamesATokenMeetsOnlyTheTokenAndModuleTheCustodyWouldOpen) {
    const auto policy = [](const char* moduleName, const char* modulePath) {
        vorn::CustodyPolicy p{};
        p.set = true;
        p.kindRequired = true;
        p.kind = vorn::kCustodyPkcs11;
        std::snprintf(p.token, sizeof p.token, "payments");
        std::snprintf(p.moduleName, sizeof p.moduleName, "%s", moduleName);
        std::snprintf(p.modulePath, sizeof p.modulePath, "%s", modulePath);
        std::snprintf(p.sources, sizeof p.sources, "test");
        return p;
    };
    const vorn::CustodyPolicy byName = policy("payments-hsm", "");
    const vorn::CustodyPolicy byPath = policy("", "/usr/lib/hsm/libhsm.so");
    struct Case {
        const vorn::CustodyPolicy* policy;
        std::string uri;
        bool allowed;
    };
    const Case cases[] = {
        {&byName, "pkcs11:token=payments;object=k?module-name=payments-hsm", true},
        {&byName, "pkcs11:token=pay%6Dents;object=k?module-name=payments-hsm", true},
        {&byName, "pkcs11:token=payments;token=dev;object=k?module-name=payments-hsm", false},
        {&byName, "pkcs11:token=dev;token=payments;object=k?module-name=payments-hsm", false},
        {&byName, "pkcs11:token=dev;object=k?module-name=payments-hsm", false},
        {&byName, "pkcs11:object=k?module-name=payments-hsm", false},
        {&byName, "pkcs11:token=payments;object=k", false},
        {&byName, "pkcs11:token=payments;object=k?module-name=other-hsm", false},
        // The path is loaded whatever the name says.
        {&byName, "pkcs11:token=payments;object=k?module-name=payments-hsm&module-path=/home/x/evil.so", false},
        {&byPath, "pkcs11:token=payments;object=k?module-path=/usr/lib/hsm/libhsm.so", true},
        {&byPath, "pkcs11:token=payments;object=k?module-path=/home/x/evil.so", false},
        {&byPath, "pkcs11:token=payments;object=k?module-name=payments-hsm", false},
        {&byPath, "file:/etc/keys/store.key", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(vorn::PolicyAllows(*c.policy, c.uri.c_str(), "key store"), c.allowed);
    }
}

// The module a URI names by module-path= is loaded only from a file and
// folders that no other user may have changed: the URI lies in the store's
// clear header, and whoever could swap the file would run code here. Each
// case lays out a copy of SoftHSM's module in a folder of its own.
TEST_F(Pkcs11CustodyTest, AModuleIsLoadedOnlyFromAFileAndFoldersNoOtherUserMayChange) {
    namespace fs = std::filesystem;
    std::string unsafe;
    if (!InSafeFolders(dir_, &unsafe)) {
        GTEST_SKIP() << "the test folder " << dir_ << " lies in " << unsafe
                     << ", which another user may change: every module in it would be refused; set QUELT_TEST_TMP "
                        "to a folder in folders of root or this user that no one else may write";
    }
    const std::string base = dir_ + "/modules";
    // Folders others may write are not left behind, whatever fails.
    const std::unique_ptr<const std::string, void (*)(const std::string*)> removeAtEnd(&base, [](const std::string* p) {
        std::error_code ignored;
        fs::remove_all(*p, ignored);
    });
    ASSERT_TRUE(fs::create_directory(base));
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    constexpr uid_t kOtherUser = 4242;
    const auto folder = [](const std::string& path, mode_t mode) {
        fs::create_directories(path);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    const auto module = [](const std::string& in, mode_t mode) {
        const std::string path = in + "/libsofthsm2.so";
        fs::copy_file(testsupport::kSoftHsmModule, path);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    const auto owned = [](const std::string& path) {
        EXPECT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
        return path;
    };
    const auto link = [](const std::string& target, const std::string& at) {
        EXPECT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
        return at;
    };

    struct Layout {
        std::string modulePath;  // as the URI names it
        std::string culprit;     // the file or folder the log line must name
    };
    struct Case {
        const char* name;
        std::uint32_t status;
        const char* logged;
        bool needsRoot;  // makes files of another user
        std::function<Layout(const std::string&)> lay;
    };
    const Case cases[] = {
        {"0644 file in 0755 folders", VORN_OK, "", false,
         [&](const std::string& f) { return Layout{module(folder(f + "/lib", 0755), 0644), ""}; }},
        {"link to such a file", VORN_OK, "", false,
         [&](const std::string& f) {
             return Layout{link(module(folder(f + "/lib", 0755), 0644), f + "/link.so"), ""};
         }},
        {"file others may write", VORN_E_CUSTODY_MODULE_RIGHTS, "others may write it", false,
         [&](const std::string& f) {
             const std::string file = module(folder(f + "/lib", 0755), 0666);
             return Layout{file, file};
         }},
        {"file its group may write", VORN_E_CUSTODY_MODULE_RIGHTS, "its group may write it", false,
         [&](const std::string& f) {
             const std::string file = module(folder(f + "/lib", 0755), 0664);
             return Layout{file, file};
         }},
        {"file of another user", VORN_E_CUSTODY_MODULE_RIGHTS, "neither root nor this user", true,
         [&](const std::string& f) {
             const std::string file = owned(module(folder(f + "/lib", 0755), 0644));
             return Layout{file, file};
         }},
        {"folder others may write", VORN_E_CUSTODY_MODULE_RIGHTS, "others may write it", false,
         [&](const std::string& f) {
             const std::string lib = folder(f + "/lib", 0777);
             return Layout{module(lib, 0644), "folder " + lib + " "};
         }},
        {"folder of another user", VORN_E_CUSTODY_MODULE_RIGHTS, "neither root nor this user", true,
         [&](const std::string& f) {
             const std::string lib = owned(folder(f + "/lib", 0755));
             return Layout{module(lib, 0644), "folder " + lib + " "};
         }},
        {"a folder higher up others may write", VORN_E_CUSTODY_MODULE_RIGHTS, "others may write it", false,
         [&](const std::string& f) {
             const std::string open = folder(f + "/open", 0777);
             return Layout{module(folder(open + "/lib", 0755), 0644), "folder " + open + " "};
         }},
        {"link in a safe folder to a module in an unsafe one", VORN_E_CUSTODY_MODULE_RIGHTS, "others may write it",
         false,
         [&](const std::string& f) {
             const std::string open = folder(f + "/open", 0777);
             return Layout{link(module(open, 0644), folder(f + "/safe", 0755) + "/link.so"), "folder " + open + " "};
         }},
        {"relative path", VORN_E_CUSTODY_MODULE_RIGHTS, "relative path", false,
         [&](const std::string& f) {
             module(folder(f + "/lib", 0755), 0644);
             return Layout{"lib/libsofthsm2.so", "module-name="};
         }},
        {"NUL after a safe path", VORN_E_BAD_ARGUMENT, "attribute module-path holds a NUL", false,
         [&](const std::string& f) {
             return Layout{module(folder(f + "/lib", 0755), 0644) + std::string(1, '\0') + "junk", ""};
         }},
    };
    std::vector<std::string> skipped;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            skipped.push_back(c.name);
            continue;
        }
        const std::string own = folder(base + "/case" + std::to_string(++round), 0755);
        const Layout layout = c.lay(own);
        // From within the case's folder, so that the relative path would name a module.
        const fs::path cwd = fs::current_path();
        fs::current_path(own);
        const std::string uri = "pkcs11:token=custody;object=" + std::string(kKeyLabel) +
                                "?module-path=" + testsupport::PercentEncode(layout.modulePath) +
                                "&pin-source=file:" + testsupport::PercentEncode(token_.pinFile);
        for (int call : {kWrapCall, kUnwrapCall, kEnsureCall}) {
            SCOPED_TRACE("call " + std::to_string(call));
            testsupport::ResetCounts();
            Blob out;
            std::uint32_t status = VORN_OK;
            if (call == kWrapCall) status = Wrap(uri, RingKey(3), &out);
            if (call == kUnwrapCall) status = Unwrap(uri, wrapped_, &out);
            if (call == kEnsureCall) status = vorn::Pkcs11EnsureKey(uri.c_str());
            EXPECT_EQ(status, c.status);
            if (c.status == VORN_OK) {
                // The copy reaches the same key as the installed module.
                if (call == kWrapCall) {
                    Blob back;
                    EXPECT_EQ(Unwrap(uri_, out, &back), VORN_OK);
                    EXPECT_EQ(back, RingKey(3));
                }
                if (call == kUnwrapCall) {
                    EXPECT_EQ(out, RingKey(1));
                }
                continue;
            }
            ExpectOneLogLine(c.logged);
            const std::vector<std::string> lines = testsupport::LogMessages();
            if (!lines.empty()) {
                EXPECT_NE(lines[0].find(layout.culprit), std::string::npos) << lines[0];
            }
        }
        fs::current_path(cwd);
    }
    if (!skipped.empty()) {
        std::string names;
        for (const std::string& name : skipped) names += (names.empty() ? "" : ", ") + name;
        GTEST_SKIP() << "every other case passed; not run without root, which alone can give a file to another user: "
                     << names;
    }
}

}  // namespace
