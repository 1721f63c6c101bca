// vorn's lifecycle: registration, initialisation, finalisation, and what each
// call answers in each state; rotation and the reload for keys made elsewhere.
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "craft_store.h"
#include "vorn_fixture.h"

using testsupport::Count;

namespace {

void OtherLog(int32_t, const char*, const char*, int32_t, const char*) {}

int InitialiseUnregistered() {
    const KeyStoreFiles files{"never-a.vks", "never-b.vks", nullptr};
    return PlimInitializeEx(1, &files, nullptr, nullptr) == VORN_E_NOT_REGISTERED ? 0 : 1;
}

TEST_F(VornTest, RegistrationRefusesNullTableAndEveryMissingSlotVornCalls) {
    EXPECT_EQ(PlimRegFuncEx(nullptr), VORN_E_NULL_TABLE);
    // The slots vorn never calls may be null; every other one is required.
    const size_t optional[] = {offsetof(CallbackTable, deleteFile), offsetof(CallbackTable, streamAtEnd),
                               offsetof(CallbackTable, fileIsReadable), offsetof(CallbackTable, idleHookA),
                               offsetof(CallbackTable, idleHookB)};
    for (size_t slot = 0; slot < QUELT_CALLBACK_SERVICE_SLOTS; ++slot) {
        CallbackTable table = table_;
        const size_t offset = slot * sizeof(void*);
        std::memset(reinterpret_cast<unsigned char*>(&table) + offset, 0, sizeof(void*));
        const bool isOptional = std::find(std::begin(optional), std::end(optional), offset) != std::end(optional);
        EXPECT_EQ(PlimRegFuncEx(&table), isOptional ? VORN_OK : VORN_E_MISSING_SLOT) << "slot " << slot;
    }
    ASSERT_EQ(PlimRegFuncEx(&table_), VORN_OK);
    EXPECT_EQ(Init(), VORN_OK);
}

TEST(VornUnregistered, InitialisationBeforeAnyRegistrationIsRefused) {
    // A fresh process, where nothing has been registered yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(InitialiseUnregistered()), ::testing::ExitedWithCode(0), "");
}

// The services beyond the table come in a record that starts with its size.
TEST_F(VornTest, TheServicesRecordIsRefusedWhenAServiceIsMissingAndTakenWhateverItsLength) {
    EXPECT_EQ(PlimRegServicesEx(nullptr), VORN_E_NULL_TABLE);
    const size_t first = offsetof(VornServices, replaceFile);
    for (size_t offset = first; offset < VORN_SERVICES_SIZE_V1; offset += sizeof(void*)) {
        VornServices record = services_;
        std::memset(reinterpret_cast<unsigned char*>(&record) + offset, 0, sizeof(void*));
        EXPECT_EQ(PlimRegServicesEx(&record), VORN_E_MISSING_SLOT) << "slot at " << offset;
    }
    // An older maker's record, without the last service: what lies past its size is not read.
    VornServices shorter = services_;
    shorter.size = static_cast<uint32_t>(offsetof(VornServices, fileFingerprint));
    EXPECT_EQ(PlimRegServicesEx(&shorter), VORN_E_MISSING_SLOT);
    // A first-version record has no bounded wait for the store lock, which vorn can do without.
    VornServices firstVersion = services_;
    firstVersion.size = static_cast<uint32_t>(VORN_SERVICES_SIZE_V1);
    EXPECT_EQ(PlimRegServicesEx(&firstVersion), VORN_OK);
    // A newer maker's record, with services vorn does not know yet after its own.
    struct Longer {
        VornServices known;
        void* later[2];
    } longer{services_, {nullptr, nullptr}};
    longer.known.size = sizeof longer;
    EXPECT_EQ(PlimRegServicesEx(&longer.known), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(PlimRegServicesEx(&services_), VORN_OK) << "the same services, while initialised";
    VornServices other = services_;
    other.fileFingerprint = [](const char*, uint64_t*) -> int32_t { return 0; };
    EXPECT_EQ(PlimRegServicesEx(&other), VORN_E_BUSY);
}

std::vector<std::string>& KeptLines() {
    static std::vector<std::string> lines;
    return lines;
}

int InitialiseWithTheTableAlone(const std::string& dir) {
    CallbackTable table;
    quelt::BuildCallbackTable(&table);
    table.writeLog = [](int32_t, const char*, const char*, int32_t, const char* message) {
        KeptLines().emplace_back(message);
    };
    if (PlimRegFuncEx(&table) != VORN_OK) return 1;
    const std::string primary = dir + "/keys.vks";
    const std::string backup = primary + ".bak";
    const KeyStoreFiles files{primary.c_str(), backup.c_str(), nullptr};
    if (PlimInitializeEx(1, &files, nullptr, nullptr) != VORN_E_NO_SERVICES) return 2;
    if (PlimCreateStoreEx(&files, "none") != VORN_E_NO_SERVICES) return 3;
    if (testsupport::FileExists(primary) || testsupport::FileExists(primary + ".lock")) return 4;
    // Key memory comes from the record too: a companion gets none, and freeing is a no-op.
    if (PlimAllocSecretEx(64) != nullptr) return 6;
    unsigned char block[64] = {};
    PlimFreeSecretEx(block, sizeof block);
    for (const std::string& line : KeptLines()) {
        if (line.find("PlimInitializeEx: no services record was handed over (PlimRegServicesEx): the store lock") !=
            std::string::npos) {
            return 0;
        }
    }
    return 5;
}

// Without the record there is no store lock and no key memory: vorn says so
// and opens nothing, rather than run unlocked beside other processes.
TEST(VornWithoutServices, TheTableAloneOpensNoStoreAndTheLogSaysWhatIsMissing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = testsupport::MakeTempDir("vorn-no-services");
    EXPECT_EXIT(std::exit(InitialiseWithTheTableAlone(dir)), ::testing::ExitedWithCode(0), "");
}

TEST_F(VornTest, InitialisationRefusesBadArguments) {
    const KeyStoreFiles noPrimary{nullptr, backup_.c_str(), nullptr};
    const KeyStoreFiles noBackup{primary_.c_str(), nullptr, nullptr};
    const KeyStoreFiles samePath{primary_.c_str(), primary_.c_str(), nullptr};
    const KeyStoreFiles good{primary_.c_str(), backup_.c_str(), nullptr};
    EXPECT_EQ(PlimInitializeEx(0, &good, nullptr, nullptr), VORN_E_BAD_ARGUMENT);
    EXPECT_EQ(PlimInitializeEx(2, &good, nullptr, nullptr), VORN_E_BAD_ARGUMENT);
    EXPECT_EQ(PlimInitializeEx(1, nullptr, nullptr, nullptr), VORN_E_BAD_ARGUMENT);
    EXPECT_EQ(PlimInitializeEx(1, &noPrimary, nullptr, nullptr), VORN_E_BAD_ARGUMENT);
    EXPECT_EQ(PlimInitializeEx(1, &noBackup, nullptr, nullptr), VORN_E_BAD_ARGUMENT);
    // A backup in the primary's own place would be no backup at all.
    EXPECT_EQ(PlimInitializeEx(1, &samePath, nullptr, nullptr), VORN_E_BAD_ARGUMENT);
    EXPECT_FALSE(testsupport::FileExists(primary_));
    EXPECT_EQ(PlimInitializeEx(1, &good, nullptr, nullptr), VORN_OK);
}

TEST_F(VornTest, RepeatedCallsWhileInitialised) {
    ASSERT_EQ(Init(), VORN_OK);
    const std::vector<unsigned char> before = Bytes(primary_);
    EXPECT_EQ(Init(), VORN_OK);  // same paths: nothing to do
    EXPECT_EQ(Bytes(primary_), before);
    EXPECT_EQ(InitWith(dir_ + "/other.vks", backup_), VORN_E_ALREADY_INITIALISED);
    EXPECT_EQ(InitWith(primary_, dir_ + "/other.bak"), VORN_E_ALREADY_INITIALISED);

    CallbackTable sameContent = table_;
    EXPECT_EQ(PlimRegFuncEx(&sameContent), VORN_OK);
    CallbackTable different = table_;
    different.writeLog = OtherLog;
    EXPECT_EQ(PlimRegFuncEx(&different), VORN_E_BUSY);
    EXPECT_EQ(PlimRegFuncEx(nullptr), VORN_E_NULL_TABLE);
}

TEST_F(VornTest, FinalisationEndsServiceUntilTheNextInitialisation) {
    EXPECT_EQ(PlimFinalizeEx(), VORN_E_NOT_INITIALISED);
    EXPECT_EQ(PlimCheckInitializedEx(), VORN_E_NOT_INITIALISED);
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(PlimCheckInitializedEx(), VORN_OK);
    const std::vector<unsigned char> cipher = Encrypt("kept across a restart");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    EXPECT_EQ(PlimFinalizeEx(), VORN_E_NOT_INITIALISED);
    EXPECT_EQ(PlimCheckInitializedEx(), VORN_E_NOT_INITIALISED);

    uint32_t id = 0;
    unsigned char key[VORN_KEY_BYTES];
    PlimKeyRingInfo info;
    EXPECT_EQ(PlimGetActiveKeyEx(&id, key), VORN_E_NOT_INITIALISED);
    EXPECT_EQ(PlimGetKeyEx(1, key), VORN_E_NOT_INITIALISED);
    EXPECT_EQ(PlimGetKeyRingInfoEx(&info), VORN_E_NOT_INITIALISED);
    EXPECT_EQ(PlimRotateKeyEx(&id), VORN_E_NOT_INITIALISED);
    EXPECT_EQ(Decrypt(cipher), "status " + std::to_string(TOLQ_E_NOT_INITIALISED));
    unsigned char out[64];
    uint32_t outLen = sizeof out;
    EXPECT_EQ(TolqEncryptEx(0, 9, reinterpret_cast<const unsigned char*>("x"), 1, out, &outLen),
              TOLQ_E_NOT_INITIALISED);
    // Initialisation with other paths is allowed again, and so is a return to the first store.
    EXPECT_EQ(InitWith(dir_ + "/second.vks", dir_ + "/second.bak"), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Decrypt(cipher), "kept across a restart");
    // The two thread mutexes (work and ring) are made once for the process
    // and never dropped, since a getter may still wait on one; every process
    // mutex and store lock made was dropped again, and every enter was left.
    EXPECT_LE(Count(testsupport::kMakeThreadMutex), 2);
    EXPECT_EQ(Count(testsupport::kDropThreadMutex), 0);
    EXPECT_EQ(Count(testsupport::kMakeProcessMutex), Count(testsupport::kDropProcessMutex) + 1);
    EXPECT_EQ(Count(testsupport::kEnterProcessMutex), Count(testsupport::kLeaveProcessMutex));
    EXPECT_EQ(Count(testsupport::kMakeFileLock), Count(testsupport::kDropFileLock) + 1);
    EXPECT_EQ(Count(testsupport::kEnterFileLock), Count(testsupport::kLeaveFileLock));
    EXPECT_EQ(Count(testsupport::kEnterThreadMutex), Count(testsupport::kLeaveThreadMutex));
}

TEST_F(VornTest, FailuresDuringInitialisationLeaveNothingBehind) {
    struct Case {
        const char* name;
        void (*inject)(testsupport::Faults&);
        uint32_t status;
    };
    const Case cases[] = {
        {"process mutex", [](testsupport::Faults& f) { f.failProcessMutex = true; }, VORN_E_LOCK},
        {"no random bytes", [](testsupport::Faults& f) { f.failRandom = true; }, VORN_E_RANDOM},
        // Keys never fall back to ordinary memory.
        {"no locked memory", [](testsupport::Faults& f) { f.failAllocSecret = true; }, VORN_E_NO_MEMORY},
    };
    for (const Case& c : cases) {
        testsupport::ClearFaults();
        c.inject(testsupport::CurrentFaults());
        EXPECT_EQ(Init(), c.status) << c.name;
        uint32_t id;
        unsigned char key[VORN_KEY_BYTES];
        EXPECT_EQ(PlimGetActiveKeyEx(&id, key), VORN_E_NOT_INITIALISED) << c.name;
        EXPECT_FALSE(testsupport::FileExists(primary_)) << c.name;
        EXPECT_FALSE(testsupport::FileExists(backup_)) << c.name;
    }
    testsupport::ClearFaults();
    EXPECT_EQ(Init(), VORN_OK);
}

int InitialiseWithoutAThreadMutex(const std::string& primary, const std::string& backup) {
    testsupport::CurrentFaults().failThreadMutex = true;
    const KeyStoreFiles files{primary.c_str(), backup.c_str(), nullptr};
    if (PlimInitializeEx(1, &files, nullptr, nullptr) != VORN_E_LOCK) return 1;
    uint32_t id;
    unsigned char key[VORN_KEY_BYTES];
    if (PlimGetActiveKeyEx(&id, key) != VORN_E_NOT_INITIALISED) return 2;
    if (testsupport::FileExists(primary) || testsupport::FileExists(backup)) return 3;
    testsupport::ClearFaults();
    return PlimInitializeEx(1, &files, nullptr, nullptr) == VORN_OK ? 0 : 4;
}

TEST_F(VornTest, FirstInitialisationWithoutAThreadMutexLeavesNothingBehind) {
    // A fresh process: the first initialisation there makes the ring's thread mutex.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(InitialiseWithoutAThreadMutex(primary_, backup_)), ::testing::ExitedWithCode(0), "");
}

TEST_F(VornTest, CallsInFlightWhileAnotherThreadInitialisesAndFinalisesGetAStatus) {
    const std::string text = "opened while the store comes and goes";
    ASSERT_EQ(Init(), VORN_OK);
    const std::vector<unsigned char> cipher = Encrypt(text);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);

    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::atomic<int> served{0};
    auto check = [&](uint32_t status, uint32_t notInitialised) {
        if (status == 0) served++;
        else if (status != notInitialised) unexpected++;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            uint32_t id = 0;
            unsigned char key[VORN_KEY_BYTES];
            PlimKeyRingInfo info;
            unsigned char sealed[128];
            unsigned char plain[128];
            for (int i = 0; !done.load(); ++i) {
                check(PlimGetActiveKeyEx(&id, key), VORN_E_NOT_INITIALISED);
                check(PlimGetKeyEx(1, key), VORN_E_NOT_INITIALISED);
                if (i % 8 == 0) check(PlimGetKeyRingInfoEx(&info), VORN_E_NOT_INITIALISED);
                if (t == 0 && i % 16 == 0 && i < 160) check(PlimRotateKeyEx(&id), VORN_E_NOT_INITIALISED);
                uint32_t sealedLen = sizeof sealed;
                check(TolqEncryptEx(0, 9, reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<uint32_t>(text.size()), sealed, &sealedLen),
                      TOLQ_E_NOT_INITIALISED);
                uint32_t plainLen = sizeof plain;
                const uint32_t opened = TolqDecryptEx(0, cipher.data(), static_cast<uint32_t>(cipher.size()),
                                                      plain, &plainLen);
                check(opened, TOLQ_E_NOT_INITIALISED);
                if (opened == TOLQ_OK && std::string(plain, plain + plainLen) != text) unexpected++;
            }
        });
    }
    // Every other round stays open until a few calls were served, so that
    // finalisations meet calls in flight both at their start and in full flow.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int round = 0; round < 300; ++round) {
        ASSERT_EQ(PlimRegFuncEx(&table_), VORN_OK);
        ASSERT_EQ(Init(), VORN_OK) << round;
        const int wanted = served.load() + (round % 2) * 4;
        while (served.load() < wanted && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK) << round;
    }
    done = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(Count(testsupport::kEnterThreadMutex), Count(testsupport::kLeaveThreadMutex));
    RecordProperty("served", served.load());
}

TEST_F(VornTest, EverySlotGroupIsUsedAndNoKeyByteIsLogged) {
    ASSERT_EQ(Init(), VORN_OK);
    const std::vector<unsigned char> cipher = Encrypt("slot groups");
    uint32_t newId = 0;
    ASSERT_EQ(PlimRotateKeyEx(&newId), VORN_OK);
    EXPECT_EQ(Decrypt(cipher), "slot groups");
    uint32_t id = 0;
    unsigned char key[VORN_KEY_BYTES];
    ASSERT_EQ(PlimGetActiveKeyEx(&id, key), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);

    // The ring's thread mutex is made by the first initialisation of the
    // process, which may have been an earlier test's, and is never dropped.
    using namespace testsupport;
    const Slot used[] = {kAllocBlock,        kFreeBlock,         kCompareBlocks,    kOpenStream,
                         kCloseStream,       kReadStream,        kWriteStream,      kFlushStream,
                         kStreamPosition,    kSeekStream,        kEnterThreadMutex, kLeaveThreadMutex,
                         kMakeProcessMutex,  kDropProcessMutex,  kEnterProcessMutex, kLeaveProcessMutex,
                         kWriteLog,          kFillRandom,        kFillEntropy,      kScrubEntropy,
                         kToLocalTime};
    for (Slot slot : used) EXPECT_GT(Count(slot), 0) << "slot " << slot;
    EXPECT_EQ(Count(kAllocBlock), Count(kFreeBlock));

    static const char hex[] = "0123456789abcdef";
    std::string keyHex;
    for (unsigned char b : key) keyHex += {hex[b >> 4], hex[b & 15]};
    const std::string keyRaw(reinterpret_cast<const char*>(key), sizeof key);
    for (const std::string& line : LogMessages()) {
        EXPECT_EQ(line.find(keyHex), std::string::npos) << line;
        EXPECT_EQ(line.find(keyRaw.substr(0, 8)), std::string::npos) << line;
    }
}

TEST_F(VornTest, RotationKeepsOldKeysAndMovesEncryptionToTheNewOne) {
    ASSERT_EQ(Init(), VORN_OK);
    const std::vector<unsigned char> old = Encrypt("before rotation");
    uint32_t newId = 0;
    ASSERT_EQ(PlimRotateKeyEx(&newId), VORN_OK);
    EXPECT_EQ(newId, 2u);
    const std::vector<unsigned char> fresh = Encrypt("after rotation");
    EXPECT_EQ(fresh[3], 2);  // key id, little endian, after version, mode and algorithm
    EXPECT_EQ(old[3], 1);
    EXPECT_EQ(Decrypt(old), "before rotation");
    EXPECT_EQ(Decrypt(fresh), "after rotation");

    const PlimKeyRingInfo info = Info();
    EXPECT_EQ(info.keyCount, 2u);
    EXPECT_EQ(info.activeKeyId, 2u);
    EXPECT_EQ(info.generation, 2u);
    EXPECT_EQ(info.backupMatches, 1);
    EXPECT_EQ(Bytes(primary_), Bytes(backup_));

    // A restart reads the rotated ring back.
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Info().activeKeyId, 2u);
    EXPECT_EQ(Decrypt(old), "before rotation");
}

TEST_F(VornTest, UnknownKeyIsLookedUpOnDiskBeforeBeingRefused) {
    ASSERT_EQ(Init(), VORN_OK);
    const std::vector<unsigned char> firstStore = Bytes(primary_);
    uint32_t newId = 0;
    ASSERT_EQ(PlimRotateKeyEx(&newId), VORN_OK);
    const std::vector<unsigned char> cipher = Encrypt("made by another process");
    const std::vector<unsigned char> rotatedStore = Bytes(primary_);

    // This process starts from the first ring; then "another process" rotates on disk.
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    testsupport::WriteFileBytes(primary_, firstStore);
    testsupport::WriteFileBytes(backup_, firstStore);
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(Info().keyCount, 1u);
    testsupport::WriteFileBytes(primary_, rotatedStore);
    testsupport::WriteFileBytes(backup_, rotatedStore);

    EXPECT_EQ(Decrypt(cipher), "made by another process");
    unsigned char key[VORN_KEY_BYTES];
    EXPECT_EQ(PlimGetKeyEx(3, key), VORN_E_UNKNOWN_KEY);
    EXPECT_EQ(PlimGetKeyEx(0, key), VORN_E_UNKNOWN_KEY);
}

TEST_F(VornTest, MissingIdsAtOrBelowTheHighestAreRefusedWithoutReadingTheFiles) {
    // Ids only grow, so only an id above the highest in memory can have been
    // made elsewhere since: a forged lower one costs no file access.
    ASSERT_EQ(Init(), VORN_OK);
    uint32_t id = 0;
    ASSERT_EQ(PlimRotateKeyEx(&id), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    std::vector<unsigned char> store = Bytes(primary_);
    store[testsupport::KeyRecordAt(1)] = 3;  // the second key's id: keys 1 and 3, none with id 2
    testsupport::Reseal(&store);
    testsupport::WriteFileBytes(primary_, store);
    testsupport::WriteFileBytes(backup_, store);
    ASSERT_EQ(Init(), VORN_OK);
    unsigned char key[VORN_KEY_BYTES];
    ASSERT_EQ(PlimGetKeyEx(3, key), VORN_OK);

    testsupport::ResetCounts();
    EXPECT_EQ(PlimGetKeyEx(2, key), VORN_E_KEY_DROPPED) << "an id below the highest was given out once";
    EXPECT_EQ(PlimGetKeyEx(0, key), VORN_E_UNKNOWN_KEY);
    EXPECT_EQ(Count(testsupport::kOpenStream), 0);
    EXPECT_EQ(Count(testsupport::kEnterProcessMutex), 0);
    // Above the highest: files unchanged since they were read hold no newer key.
    EXPECT_EQ(PlimGetKeyEx(4, key), VORN_E_UNKNOWN_KEY);
    EXPECT_EQ(Count(testsupport::kOpenStream), 0);
    // Once a copy changed (here the same bytes in a new file), they are read again.
    const std::string fresh = primary_ + ".copy";
    testsupport::WriteFileBytes(fresh, store);
    ASSERT_EQ(services_.replaceFile(fresh.c_str(), primary_.c_str()), 0);
    EXPECT_EQ(PlimGetKeyEx(4, key), VORN_E_UNKNOWN_KEY);
    EXPECT_GT(Count(testsupport::kOpenStream), 0);
}


TEST_F(VornTest, StoreThatVanishedAfterInitialisationIsNeverRecreated) {
    ASSERT_EQ(Init(), VORN_OK);
    const std::vector<unsigned char> cipher = Encrypt("still in memory");
    ASSERT_EQ(std::remove(primary_.c_str()), 0);
    ASSERT_EQ(std::remove(backup_.c_str()), 0);
    uint32_t id = 0;
    EXPECT_EQ(PlimRotateKeyEx(&id), VORN_E_STORE_MISSING);
    unsigned char key[VORN_KEY_BYTES];
    EXPECT_EQ(PlimGetKeyEx(7, key), VORN_E_STORE_MISSING);
    EXPECT_FALSE(testsupport::FileExists(primary_));
    EXPECT_FALSE(testsupport::FileExists(backup_));
    EXPECT_EQ(Decrypt(cipher), "still in memory");
}

TEST_F(VornTest, GetterArgumentsAndStatusTexts) {
    ASSERT_EQ(Init(), VORN_OK);
    uint32_t id = 0;
    unsigned char key[VORN_KEY_BYTES];
    EXPECT_EQ(PlimGetActiveKeyEx(nullptr, key), VORN_E_BAD_ARGUMENT);
    EXPECT_EQ(PlimGetActiveKeyEx(&id, nullptr), VORN_E_BAD_ARGUMENT);
    EXPECT_EQ(PlimGetKeyEx(1, nullptr), VORN_E_BAD_ARGUMENT);
    EXPECT_EQ(PlimGetKeyRingInfoEx(nullptr), VORN_E_BAD_ARGUMENT);
    EXPECT_EQ(PlimRotateKeyEx(nullptr), VORN_E_BAD_ARGUMENT);
    unsigned char again[VORN_KEY_BYTES];
    ASSERT_EQ(PlimGetActiveKeyEx(&id, key), VORN_OK);
    ASSERT_EQ(PlimGetKeyEx(id, again), VORN_OK);
    EXPECT_EQ(std::memcmp(key, again, sizeof key), 0);
    for (uint32_t status = VORN_E_NULL_TABLE; status <= VORN_E_STORE_MISSING; ++status) {
        EXPECT_STRNE(PlimStatusText(status), PlimStatusText(0xFFFFu)) << status;
    }
}

}  // namespace
