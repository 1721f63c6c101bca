// Custody that one who can write the store's folder cannot swap: a copy put
// in place of one of ours, plain or sealed under a key of its writer's, never
// replaces a sealed copy; a move between custodies cut short is finished; and
// a custody policy set from outside the store holds whatever the files say.
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "craft_store.h"
#include "environment.h"
#include "vorn_fixture.h"

namespace {

using Bytes_t = std::vector<unsigned char>;

class CustodySwap : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        testsupport::SetVariable("QUELT_REQUIRE_CUSTODY", nullptr);
        testsupport::SetVariable("QUELT_CUSTODY_POLICY_FILE", nullptr);
        ourKey_ = MakeKeyFile("ours.key");
        theirKey_ = MakeKeyFile("theirs.key");
    }

    void TearDown() override {
        testsupport::SetVariable("QUELT_REQUIRE_CUSTODY", nullptr);
        testsupport::SetVariable("QUELT_CUSTODY_POLICY_FILE", nullptr);
        VornTest::TearDown();
    }

    std::string MakeKeyFile(const std::string& name) const {
        const std::string path = dir_ + "/" + name;
        Bytes_t key(32);
        EXPECT_EQ(RAND_bytes(key.data(), 32), 1);
        void* stream = table_.openStream(path.c_str(), 1);
        EXPECT_NE(stream, nullptr) << path;
        EXPECT_EQ(table_.writeStream(key.data(), key.size(), stream), 1u);
        EXPECT_EQ(table_.closeStream(stream), 0);
        return "file:" + path;
    }

    // Our store sealed under our key file, one text encrypted in it.
    void MakeSealedStore() {
        const KeyStoreFiles files{primary_.c_str(), backup_.c_str(), nullptr};
        ASSERT_EQ(PlimCreateStoreEx(&files, ourKey_.c_str()), VORN_OK);
        ASSERT_EQ(Init(), VORN_OK);
        text_ = Encrypt("our secret");
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
        sealed_ = Bytes(primary_);
    }

    static std::uint64_t Generation(const Bytes_t& store) {
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = (value << 8) | store[8 + i];
        return value;
    }

    // A plain store of keys its writer knows, with our ring id and a higher generation.
    Bytes_t PlainImpostor() const {
        Bytes_t store = testsupport::CraftLifecycleStore({{1, 1, 0}}, Generation(sealed_) + 5, 0, 1);
        std::copy(sealed_.begin() + 16, sealed_.begin() + 32, store.begin() + 16);
        testsupport::Reseal(&store);
        return store;
    }

    // The same, sealed under the writer's own key file, as vorn would write it.
    Bytes_t SealedImpostor() {
        const std::string primary = dir_ + "/theirs.vks";
        const std::string backup = dir_ + "/theirs.vks.bak";
        testsupport::WriteFileBytes(primary, PlainImpostor());
        EXPECT_EQ(InitWith(primary, backup), VORN_OK);
        EXPECT_EQ(PlimRewrapEx(theirKey_.c_str()), VORN_OK);
        EXPECT_EQ(PlimFinalizeEx(), VORN_OK);
        return Bytes(primary);
    }

    bool Logged(const std::string& part) const {
        for (const std::string& line : testsupport::LogMessages()) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

    std::string ourKey_;
    std::string theirKey_;
    Bytes_t sealed_;
    Bytes_t text_;
};

// The attack: one copy replaced by a store whose keys its writer knows, with
// our ring id (in the clear in every file) and a higher generation, so that a
// plain comparison of ids and generations would restore it over ours.
TEST_F(CustodySwap, AnImpostorCopyInAnotherCustodyNeverReplacesOursAndIsNamedWithBothCustodies) {
    MakeSealedStore();
    const Bytes_t plain = PlainImpostor();
    const Bytes_t sealedByThem = SealedImpostor();
    for (const Bytes_t* impostor : {&plain, &sealedByThem}) {
        for (const std::string* replaced : {&primary_, &backup_}) {
            const std::string& kept = replaced == &primary_ ? backup_ : primary_;
            testsupport::WriteFileBytes(primary_, sealed_);
            testsupport::WriteFileBytes(backup_, sealed_);
            testsupport::WriteFileBytes(*replaced, *impostor);
            testsupport::ResetCounts();
            const char* what = impostor == &plain ? "plain" : "theirs";
            EXPECT_EQ(Init(), VORN_E_FOREIGN_COPY) << what << " in " << *replaced;
            EXPECT_EQ(Bytes(*replaced), *impostor) << what;
            EXPECT_EQ(Bytes(kept), sealed_) << what << ": our copy was overwritten";
            EXPECT_EQ(testsupport::Count(testsupport::kReplaceFile), 0);
            EXPECT_TRUE(Logged(ourKey_) && Logged(impostor == &plain ? "custody none" : theirKey_)) << what;
        }
    }
    // Ours put back, every text opens as before.
    testsupport::WriteFileBytes(primary_, sealed_);
    testsupport::WriteFileBytes(backup_, sealed_);
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Decrypt(text_), "our secret");
}

// A running process that reads the files again (status, a lookup, a
// rotation) meets the impostor too, and keeps serving its own ring.
TEST_F(CustodySwap, ARunningProcessRefusesTheImpostorAtEveryReadAndWritesNothing) {
    MakeSealedStore();
    ASSERT_EQ(Init(), VORN_OK);
    testsupport::WriteFileBytes(backup_, PlainImpostor());
    PlimKeyRingInfo info{};
    EXPECT_EQ(PlimGetKeyRingInfoEx(&info), VORN_E_FOREIGN_COPY);
    std::uint32_t id = 0;
    EXPECT_EQ(PlimRotateKeyEx(&id), VORN_E_FOREIGN_COPY);
    EXPECT_EQ(Bytes(primary_), sealed_);
    EXPECT_EQ(Decrypt(text_), "our secret");
}

// What a move between custodies leaves when it is cut short between the two
// writes: the same keys in two custodies. Both open, so the move is finished
// in the newer copy's custody, whichever file holds it.
TEST_F(CustodySwap, AMoveCutShortBetweenTheTwoWritesIsFinished) {
    MakeSealedStore();
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimRewrapEx(theirKey_.c_str()), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const Bytes_t moved = Bytes(primary_);
    for (const std::string* older : {&backup_, &primary_}) {
        const std::string& newer = older == &backup_ ? primary_ : backup_;
        testsupport::WriteFileBytes(newer, moved);
        testsupport::WriteFileBytes(*older, sealed_);
        ASSERT_EQ(Init(), VORN_OK) << "older copy " << *older;
        char custody[1100];
        ASSERT_EQ(PlimGetCustodyEx(custody, sizeof custody), VORN_OK);
        EXPECT_EQ(custody, theirKey_);
        EXPECT_EQ(Bytes(*older), moved) << "the move was not finished";
        EXPECT_EQ(Decrypt(text_), "our secret");
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    }
}

// A mix whose copy in our custody does not open (its key file gone) is
// refused, and the other copy's custody is never acted on.
TEST_F(CustodySwap, AMixWhoseOwnCopyDoesNotOpenIsRefusedWithoutOpeningTheOther) {
    MakeSealedStore();
    const Bytes_t impostor = SealedImpostor();
    testsupport::WriteFileBytes(primary_, impostor);
    std::remove(ourKey_.substr(5).c_str());
    // Were their key file opened, the fault would log it as missing.
    testsupport::CurrentFaults().openPath = theirKey_.substr(5);
    testsupport::CurrentFaults().openErrno = ENOENT;
    testsupport::ResetCounts();
    EXPECT_EQ(Init(), VORN_E_FOREIGN_COPY);
    EXPECT_EQ(Bytes(backup_), sealed_);
    EXPECT_EQ(Bytes(primary_), impostor);
    EXPECT_FALSE(Logged("custody key file " + theirKey_.substr(5))) << "their custody was acted on";
    EXPECT_TRUE(Logged("custody key file " + ourKey_.substr(5) + " is missing"));
}

struct PolicyCase {
    const char* name;
    const char* required;  // QUELT_REQUIRE_CUSTODY
    bool ourStoreOpens;    // our store, sealed under a key file
    bool plainStoreOpens;
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class CustodyPolicyTest : public CustodySwap, public ::testing::WithParamInterface<PolicyCase> {};

// Both copies replaced by a plain store, which no comparison of copies can
// catch: only a policy from outside the store refuses it.
TEST_P(CustodyPolicyTest, TheEnvironmentRequiresACustodyOfEveryStoreItOpens) {
    MakeSealedStore();
    const std::string plainPrimary = dir_ + "/plain.vks";
    testsupport::WriteFileBytes(plainPrimary, PlainImpostor());
    testsupport::WriteFileBytes(plainPrimary + ".bak", PlainImpostor());
    testsupport::SetVariable("QUELT_REQUIRE_CUSTODY", GetParam().required);
    EXPECT_EQ(Init(), GetParam().ourStoreOpens ? VORN_OK : VORN_E_CUSTODY_POLICY);
    PlimFinalizeEx();
    testsupport::ResetCounts();
    const Bytes_t before = Bytes(plainPrimary);
    EXPECT_EQ(InitWith(plainPrimary, plainPrimary + ".bak"), GetParam().plainStoreOpens ? VORN_OK : VORN_E_CUSTODY_POLICY);
    if (!GetParam().plainStoreOpens) {
        EXPECT_EQ(testsupport::Count(testsupport::kReplaceFile), 0);
        EXPECT_EQ(Bytes(plainPrimary), before);
    }
}

const PolicyCase kPolicyCases[] = {
    {"Unset", "", true, true},
    {"Any", "any", true, false},
    {"File", "file", true, false},
    {"Pkcs11", "pkcs11", false, false},
    {"Dpapi", "dpapi", false, false},
    {"UnknownWordRefusesEveryStore", "sealed", false, false},
};

INSTANTIATE_TEST_SUITE_P(Policy, CustodyPolicyTest, ::testing::ValuesIn(kPolicyCases),
                         [](const ::testing::TestParamInfo<PolicyCase>& info) { return info.param.name; });

TEST_F(CustodySwap, ThePolicyStopsAStoreBeingMadeOrMovedOutOfIt) {
    testsupport::SetVariable("QUELT_REQUIRE_CUSTODY", "file");
    const KeyStoreFiles files{primary_.c_str(), backup_.c_str(), nullptr};
    EXPECT_EQ(PlimCreateStoreEx(&files, "none"), VORN_E_CUSTODY_POLICY);
    EXPECT_EQ(Init(), VORN_E_CUSTODY_POLICY) << "initialisation made a plain store";
    EXPECT_FALSE(testsupport::FileExists(primary_));
    ASSERT_EQ(PlimSetCreationCustodyEx(ourKey_.c_str()), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimSetCreationCustodyEx(nullptr), VORN_OK);
    EXPECT_EQ(PlimRewrapEx("none"), VORN_E_CUSTODY_POLICY);
    EXPECT_EQ(PlimRewrapEx(theirKey_.c_str()), VORN_OK);
    char policy[256];
    ASSERT_EQ(PlimGetCustodyPolicyEx(policy, sizeof policy), VORN_OK);
    EXPECT_STREQ(policy, "file (QUELT_REQUIRE_CUSTODY)");
}

// A policy file is trusted only as root's alone; these cases need root to make one.
class PolicyFileTest : public CustodySwap {
protected:
    void SetUp() override {
        CustodySwap::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "a policy file must be root's; the test runs as another user";
        // The test's folder must itself be root's alone, all the way up.
        base_ = std::string(QUELT_TEST_ROOT_FOLDER) + "/policy-" + std::to_string(::getpid());
        ::mkdir(base_.c_str(), 0755);
        ::chmod(base_.c_str(), 0755);
        for (std::string folder = base_; folder.size() > 1; folder = folder.substr(0, folder.rfind('/'))) {
            struct stat info;
            if (::stat(folder.c_str(), &info) != 0 || info.st_uid != 0 || (info.st_mode & 022) != 0) {
                GTEST_SKIP() << folder << " is not root's alone, so no trusted policy file can be made under it";
            }
            if (folder.rfind('/') == 0) break;
        }
        path_ = base_ + "/policy";
    }

    void TearDown() override {
        if (!path_.empty()) std::remove(path_.c_str());
        if (!base_.empty()) ::rmdir(base_.c_str());
        CustodySwap::TearDown();
    }

    void WritePolicy(const std::string& text, mode_t mode) const {
        std::ofstream(path_) << text;
        ::chmod(path_.c_str(), mode);
        testsupport::SetVariable("QUELT_CUSTODY_POLICY_FILE", path_.c_str());
    }

    std::string base_;
    std::string path_;
};

TEST_F(PolicyFileTest, AKeyFileNamedInThePolicyIsTheOnlyOneAStoreMayBeSealedUnder) {
    MakeSealedStore();
    WritePolicy("# the payments host\nkey-file = " + theirKey_.substr(5) + "\n", 0644);
    EXPECT_EQ(Init(), VORN_E_CUSTODY_POLICY);
    EXPECT_EQ(Bytes(primary_), sealed_);
    WritePolicy("require-custody = file\nkey-file = " + ourKey_.substr(5) + "\n", 0644);
    ASSERT_EQ(Init(), VORN_OK);
    char policy[512];
    ASSERT_EQ(PlimGetCustodyPolicyEx(policy, sizeof policy), VORN_OK);
    EXPECT_EQ(std::string(policy), "file, key file " + ourKey_.substr(5) + " (" + path_ + ")");
    EXPECT_EQ(PlimRewrapEx(theirKey_.c_str()), VORN_E_CUSTODY_POLICY);
}

TEST_F(PolicyFileTest, APolicyFileOthersMayWriteOrThatSaysWhatNobodyUnderstandsOpensNoStore) {
    MakeSealedStore();
    const std::pair<const char*, mode_t> cases[] = {
        {"require-custody = file\n", 0666},
        {"require-custody = file\n", 0620},
        {"require-custody = sometimes\n", 0644},
        {"custody: file\n", 0644},
        {"key-file = relative.key\n", 0644},
        {"require-custody = file\nrequire-custody = pkcs11\n", 0644},  // no store can meet both
    };
    for (const auto& [text, mode] : cases) {
        WritePolicy(text, mode);
        EXPECT_NE(Init(), VORN_OK) << text << " mode " << std::oct << mode;
        EXPECT_EQ(Bytes(primary_), sealed_);
        PlimFinalizeEx();
    }
    std::remove(path_.c_str());
    EXPECT_EQ(Init(), VORN_E_CUSTODY_POLICY) << "a policy file named but missing";
}

// A token's label means something only in its module: a policy that names a
// token and no module opens no store, and one that pins the module says so.
TEST_F(PolicyFileTest, APolicyThatNamesATokenMustNameItsModule) {
    WritePolicy("require-custody = pkcs11\ntoken = payments\n", 0644);
    char policy[512];
    EXPECT_EQ(PlimGetCustodyPolicyEx(policy, sizeof policy), VORN_E_CUSTODY_POLICY);
    WritePolicy("token = payments\nmodule-name = payments-hsm\n", 0644);
    ASSERT_EQ(PlimGetCustodyPolicyEx(policy, sizeof policy), VORN_OK);
    EXPECT_EQ(std::string(policy), "pkcs11, token payments, module payments-hsm (" + path_ + ")");
    WritePolicy("module-path = relative.so\n", 0644);
    EXPECT_EQ(PlimGetCustodyPolicyEx(policy, sizeof policy), VORN_E_CUSTODY_POLICY);
}

// The path to the policy file is followed one step at a time: a link that
// another user owns, or one in a folder of his, could point at any other
// root-owned folder. A link root owns, in root's folders, is followed.
TEST_F(PolicyFileTest, APolicyFileIsTakenThroughALinkOnlyWhenRootOwnsItAndEveryFolderOnTheWay) {
    MakeSealedStore();
    WritePolicy("key-file = " + ourKey_.substr(5) + "\n", 0644);
    constexpr uid_t kOtherUser = 4242;
    const std::string rootLink = base_ + "/root-link";
    const std::string theirLink = base_ + "/their-link";
    const std::string theirFolder = base_ + "/theirs";
    ASSERT_EQ(::symlink(base_.c_str(), rootLink.c_str()), 0);
    ASSERT_EQ(::symlink(base_.c_str(), theirLink.c_str()), 0);
    ASSERT_EQ(::lchown(theirLink.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::mkdir(theirFolder.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(base_.c_str(), (theirFolder + "/link").c_str()), 0);
    ASSERT_EQ(::chown(theirFolder.c_str(), kOtherUser, kOtherUser), 0);
    struct Case {
        std::string path;
        std::uint32_t status;
        std::string logged;
    };
    const Case cases[] = {
        {rootLink + "/policy", VORN_OK, ""},
        // ".." after a link leads above where it points, as in the kernel.
        {base_ + "/./root-link/.." + base_.substr(base_.rfind('/')) + "/policy", VORN_OK, ""},
        {theirLink + "/policy", VORN_E_CUSTODY_POLICY, "its link " + theirLink + " may not be trusted"},
        {theirFolder + "/link/policy", VORN_E_CUSTODY_POLICY, "its folder " + theirFolder + " may not be trusted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        testsupport::SetVariable("QUELT_CUSTODY_POLICY_FILE", c.path.c_str());
        testsupport::ResetCounts();
        EXPECT_EQ(Init(), c.status);
        if (!c.logged.empty()) {
            EXPECT_TRUE(Logged(c.logged));
        }
        PlimFinalizeEx();
    }
    EXPECT_EQ(Bytes(primary_), sealed_);
    std::remove((theirFolder + "/link").c_str());
    ::rmdir(theirFolder.c_str());
    std::remove(theirLink.c_str());
    std::remove(rootLink.c_str());
}

// Both copies put back to an older state bring dropped keys back; no file can
// tell, but the process that saw the newer state says so.
TEST_F(CustodySwap, AStoreRolledBackBelowWhatThisProcessSawIsLogged) {
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const Bytes_t old = Bytes(primary_);
    ASSERT_EQ(Init(), VORN_OK);
    std::uint32_t id = 0;
    ASSERT_EQ(PlimRotateKeyEx(&id), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    testsupport::WriteFileBytes(primary_, old);
    testsupport::WriteFileBytes(backup_, old);
    testsupport::ResetCounts();
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_TRUE(Logged("opens at generation 1, below generation 2 that this process saw"));
}

}  // namespace
