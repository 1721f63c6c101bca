// Recovery of the key store from real files: every mix of missing, damaged,
// older and unreadable copies, and what initialisation makes of it.
#include <openssl/sha.h>

#include <cerrno>
#include <functional>

#include "craft_store.h"
#include "vorn_fixture.h"

namespace {

using Bytes_t = std::vector<unsigned char>;

// What a test puts in the place of one key-store copy.
enum class Content {
    kAbsent,
    kGen1,          // the valid store as first written
    kGen2,          // the valid store after one rotation
    kTruncated,     // gen 2 cut in half
    kEmpty,         // zero bytes
    kFlipped,       // gen 2 with one bit changed in a key
    kTrailingByte,  // gen 2 with one byte appended
    kTwoActive,     // gen 2 with both keys active and a correct checksum
    kDirectory,     // a folder where the file should be
    kForeign,       // a valid store of another key ring
};

// What initialisation should leave in both files.
enum class After {
    kUntouched,   // refused: no key made, both files byte for byte as they were
    kPrimaryKept, // refused while rewriting the damaged backup: the primary as it was
    kGen1,
    kGen2,
};

struct RecoveryCase {
    const char* name;
    Content primary;
    Content backup;
    uint32_t status;
    After after;
    std::function<void(testsupport::Faults&, const std::string& primary, const std::string& backup)> inject;
};

void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class RecoveryTest : public VornTest, public ::testing::WithParamInterface<RecoveryCase> {
protected:
    void SetUp() override {
        VornTest::SetUp();
        // The two valid generations every case is built from.
        ASSERT_EQ(Init(), VORN_OK);
        gen1_ = Bytes(primary_);
        cipher1_ = Encrypt("under key 1");
        uint32_t id = 0;
        ASSERT_EQ(PlimRotateKeyEx(&id), VORN_OK);
        gen2_ = Bytes(primary_);
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
        std::remove(primary_.c_str());
        std::remove(backup_.c_str());
        const std::string other = dir_ + "/other.vks";
        ASSERT_EQ(InitWith(other, other + ".bak"), VORN_OK);
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
        foreign_ = Bytes(other);
    }

    void Place(const std::string& path, Content content) {
        Bytes_t bytes = gen2_;
        switch (content) {
            case Content::kAbsent: return;
            case Content::kDirectory: ASSERT_TRUE(testsupport::MakeDirectory(path)); return;
            case Content::kGen1: bytes = gen1_; break;
            case Content::kForeign: bytes = foreign_; break;
            case Content::kGen2: break;
            case Content::kTruncated: bytes.resize(bytes.size() / 2); break;
            case Content::kEmpty: bytes.clear(); break;
            case Content::kFlipped: bytes[60] ^= 0x04; break;
            case Content::kTrailingByte: bytes.push_back(0); break;
            case Content::kTwoActive:
                bytes[testsupport::KeyRecordAt(0) + 4] = 1;  // first key record's state byte
                testsupport::Reseal(&bytes);
                break;
        }
        testsupport::WriteFileBytes(path, bytes);
    }

    // The file as it is now; empty for a missing file or a folder.
    static Bytes_t Snapshot(const std::string& path) {
        Bytes_t bytes;
        testsupport::ReadFileBytes(path, &bytes);
        return bytes;
    }

    Bytes_t gen1_;
    Bytes_t gen2_;
    Bytes_t foreign_;
    Bytes_t cipher1_;
};

TEST_P(RecoveryTest, InitialisationRecoversOrRefusesWithoutHarm) {
    const RecoveryCase& c = GetParam();
    Place(primary_, c.primary);
    Place(backup_, c.backup);
    const bool primaryExisted = testsupport::FileExists(primary_);
    const bool backupExisted = testsupport::FileExists(backup_);
    const Bytes_t primaryBefore = Snapshot(primary_);
    const Bytes_t backupBefore = Snapshot(backup_);
    if (c.inject) c.inject(testsupport::CurrentFaults(), primary_, backup_);

    EXPECT_EQ(Init(), c.status);
    testsupport::ClearFaults();

    if (c.after == After::kUntouched || c.after == After::kPrimaryKept) {
        uint32_t id;
        unsigned char key[VORN_KEY_BYTES];
        EXPECT_EQ(PlimGetActiveKeyEx(&id, key), VORN_E_NOT_INITIALISED);
        EXPECT_EQ(testsupport::FileExists(primary_), primaryExisted);
        EXPECT_EQ(Snapshot(primary_), primaryBefore);
        if (c.after == After::kUntouched) {
            EXPECT_EQ(testsupport::FileExists(backup_), backupExisted);
            EXPECT_EQ(Snapshot(backup_), backupBefore);
        }
        return;
    }
    const Bytes_t& expected = c.after == After::kGen2 ? gen2_ : gen1_;
    EXPECT_EQ(Snapshot(primary_), expected);
    EXPECT_EQ(Snapshot(backup_), expected);
    EXPECT_EQ(Info().generation, c.after == After::kGen2 ? 2u : 1u);
    EXPECT_EQ(Decrypt(cipher1_), "under key 1");
}

void FailOpen(testsupport::Faults& f, const std::string& path, int error) {
    f.openPath = path;
    f.openErrno = error;
}

const RecoveryCase kRecoveryCases[] = {
    {"BothValid", Content::kGen2, Content::kGen2, VORN_OK, After::kGen2, nullptr},
    {"PrimaryMissing", Content::kAbsent, Content::kGen2, VORN_OK, After::kGen2, nullptr},
    {"PrimaryTruncated", Content::kTruncated, Content::kGen2, VORN_OK, After::kGen2, nullptr},
    {"PrimaryEmpty", Content::kEmpty, Content::kGen2, VORN_OK, After::kGen2, nullptr},
    {"PrimaryFlippedBit", Content::kFlipped, Content::kGen2, VORN_OK, After::kGen2, nullptr},
    {"PrimaryTrailingByte", Content::kTrailingByte, Content::kGen2, VORN_OK, After::kGen2, nullptr},
    {"PrimaryTwoActiveKeys", Content::kTwoActive, Content::kGen2, VORN_OK, After::kGen2, nullptr},
    {"PrimaryOlder", Content::kGen1, Content::kGen2, VORN_OK, After::kGen2, nullptr},
    {"BackupMissing", Content::kGen2, Content::kAbsent, VORN_OK, After::kGen2, nullptr},
    {"BackupDamaged", Content::kGen2, Content::kFlipped, VORN_OK, After::kGen2, nullptr},
    {"BackupOlder", Content::kGen2, Content::kGen1, VORN_OK, After::kGen2, nullptr},
    {"OnlyOldBackupValid", Content::kTruncated, Content::kGen1, VORN_OK, After::kGen1, nullptr},
    {"BothDamaged", Content::kFlipped, Content::kTruncated, VORN_E_STORE_DAMAGED, After::kUntouched, nullptr},
    {"BothEmpty", Content::kEmpty, Content::kEmpty, VORN_E_STORE_DAMAGED, After::kUntouched, nullptr},
    {"PrimaryDamagedBackupMissing", Content::kFlipped, Content::kAbsent, VORN_E_STORE_DAMAGED, After::kUntouched,
     nullptr},
    {"PrimaryMissingBackupDamaged", Content::kAbsent, Content::kTwoActive, VORN_E_STORE_DAMAGED,
     After::kUntouched, nullptr},
    {"PrimaryIsDirectory", Content::kDirectory, Content::kGen2, VORN_E_STORE_UNREADABLE, After::kUntouched,
     nullptr},
    {"BackupIsDirectoryPrimaryMissing", Content::kAbsent, Content::kDirectory, VORN_E_STORE_UNREADABLE,
     After::kUntouched, nullptr},
    {"PrimaryPermissionDenied", Content::kGen2, Content::kGen2, VORN_E_STORE_UNREADABLE, After::kUntouched,
     [](testsupport::Faults& f, const std::string& p, const std::string&) { FailOpen(f, p, EACCES); }},
    {"BackupInputOutputError", Content::kGen2, Content::kGen2, VORN_E_STORE_UNREADABLE, After::kUntouched,
     [](testsupport::Faults& f, const std::string&, const std::string& b) { FailOpen(f, b, EIO); }},
    // The case that must never become a new ring: one file absent, the other unreadable.
    {"PrimaryAbsentBackupDenied", Content::kAbsent, Content::kGen2, VORN_E_STORE_UNREADABLE, After::kUntouched,
     [](testsupport::Faults& f, const std::string&, const std::string& b) { FailOpen(f, b, EACCES); }},
    {"BothDenied", Content::kAbsent, Content::kAbsent, VORN_E_STORE_UNREADABLE, After::kUntouched,
     [](testsupport::Faults& f, const std::string& p, const std::string&) { FailOpen(f, p, EACCES); }},
    {"PrimaryReadFails", Content::kGen2, Content::kGen2, VORN_E_STORE_UNREADABLE, After::kUntouched,
     [](testsupport::Faults& f, const std::string& p, const std::string&) { f.readPath = p; }},
    {"BackupReadFailsPrimaryMissing", Content::kAbsent, Content::kGen2, VORN_E_STORE_UNREADABLE,
     After::kUntouched, [](testsupport::Faults& f, const std::string&, const std::string& b) { f.readPath = b; }},
    // Two stores' copies under one pair of names: restoring either from the
    // other would destroy keys, whichever generation is higher.
    {"BackupOfAnotherStore", Content::kGen2, Content::kForeign, VORN_E_FOREIGN_COPY, After::kUntouched, nullptr},
    {"PrimaryOfAnotherStore", Content::kForeign, Content::kGen1, VORN_E_FOREIGN_COPY, After::kUntouched, nullptr},
    // Restoring the backup fails: reported, and the good primary is left as it was.
    {"RestoreWriteFails", Content::kGen2, Content::kTruncated, VORN_E_IO, After::kPrimaryKept,
     [](testsupport::Faults& f, const std::string&, const std::string& b) { f.writePath = b + ".tmp"; }},
};

INSTANTIATE_TEST_SUITE_P(Store, RecoveryTest, ::testing::ValuesIn(kRecoveryCases),
                         [](const ::testing::TestParamInfo<RecoveryCase>& info) { return info.param.name; });

TEST_F(VornTest, NewRingOnlyWhenNeitherFileExists) {
    ASSERT_EQ(Init(), VORN_OK);
    const Bytes_t primary = Bytes(primary_);
    EXPECT_EQ(primary, Bytes(backup_));
    EXPECT_EQ(primary.size(), testsupport::KeyRecordAt(1) + testsupport::kStoreChecksum);
    EXPECT_EQ(testsupport::FileMode(primary_) & 0077, 0u);
    EXPECT_EQ(testsupport::FileMode(backup_) & 0077, 0u);
    const PlimKeyRingInfo info = Info();
    EXPECT_EQ(info.keyCount, 1u);
    EXPECT_EQ(info.activeKeyId, 1u);
    EXPECT_EQ(info.generation, 1u);
    EXPECT_EQ(info.backupMatches, 1);
    EXPECT_GT(info.activeCreated, 0);
}

TEST_F(VornTest, EveryChangedByteOfEitherCopyIsDetectedAndRepaired) {
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const Bytes_t good = Bytes(primary_);
    for (const std::string* damaged : {&primary_, &backup_}) {
        for (size_t i = 0; i < good.size(); ++i) {
            Bytes_t bad = good;
            bad[i] ^= 0x80;
            testsupport::WriteFileBytes(*damaged, bad);
            ASSERT_EQ(Init(), VORN_OK) << *damaged << " byte " << i;
            EXPECT_EQ(Bytes(*damaged), good) << *damaged << " byte " << i;
            ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
        }
    }
}

TEST_F(VornTest, RestorationIsLogged) {
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    std::remove(backup_.c_str());
    testsupport::ResetCounts();
    ASSERT_EQ(Init(), VORN_OK);
    bool logged = false;
    for (const std::string& line : testsupport::LogMessages()) {
        logged = logged || (line.find("restoring backup") != std::string::npos &&
                            line.find(backup_) != std::string::npos);
    }
    EXPECT_TRUE(logged);
}

TEST_F(VornTest, InfoReportsADamagedBackupWithoutTouchingIt) {
    ASSERT_EQ(Init(), VORN_OK);
    Bytes_t damaged = Bytes(backup_);
    damaged[40] ^= 1;
    testsupport::WriteFileBytes(backup_, damaged);
    EXPECT_EQ(Info().backupMatches, 0);
    EXPECT_EQ(Bytes(backup_), damaged);
    // The next rotation writes both copies again.
    uint32_t id = 0;
    ASSERT_EQ(PlimRotateKeyEx(&id), VORN_OK);
    EXPECT_EQ(Info().backupMatches, 1);
}

TEST_F(VornTest, RotationWhoseBackupWriteFailsKeepsThePrimaryAndSaysSo) {
    ASSERT_EQ(Init(), VORN_OK);
    const std::vector<unsigned char> cipher = Encrypt("one");
    testsupport::CurrentFaults().writePath = backup_ + ".tmp";
    uint32_t id = 0;
    EXPECT_EQ(PlimRotateKeyEx(&id), VORN_E_IO);
    testsupport::ClearFaults();
    EXPECT_EQ(Info().activeKeyId, 2u);
    EXPECT_EQ(Decrypt(cipher), "one");
    // The truncated backup is repaired from the primary on the next load.
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Bytes(primary_), Bytes(backup_));
    EXPECT_EQ(Info().generation, 2u);
}

// A process that may only read the store: the store lock cannot be made (a
// read-only folder), or it can but no file can be created beside the store.
struct ReadOnlyCase {
    const char* name;
    int fileLockErrno;
    int createErrno;
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyTest : public VornTest, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyTest, KeysServeAndEveryWriteIsRefusedWithItsOwnStatus) {
    ASSERT_EQ(Init(), VORN_OK);
    const Bytes_t cipher = Encrypt("kept");
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const Bytes_t primary = Bytes(primary_);
    std::remove(backup_.c_str());  // a repair is due, and cannot be done
    testsupport::Faults& faults = testsupport::CurrentFaults();
    faults.fileLockErrno = GetParam().fileLockErrno;
    faults.createErrno = GetParam().createErrno;
    testsupport::ResetCounts();

    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Decrypt(cipher), "kept");
    EXPECT_EQ(Decrypt(Encrypt("new")), "new");
    uint32_t id = 0;
    EXPECT_EQ(PlimRotateKeyEx(&id), VORN_E_READ_ONLY);
    EXPECT_EQ(Info().keyCount, 1u);
    EXPECT_EQ(testsupport::Count(testsupport::kReplaceFile), 0);
    EXPECT_EQ(Bytes(primary_), primary);
    EXPECT_FALSE(testsupport::FileExists(backup_));

    // Nothing to read and nothing may be made: refused, not a ring in memory only.
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    std::remove(primary_.c_str());
    EXPECT_EQ(Init(), VORN_E_READ_ONLY);
    EXPECT_FALSE(testsupport::FileExists(primary_));
}

INSTANTIATE_TEST_SUITE_P(Store, ReadOnlyTest,
                         ::testing::Values(ReadOnlyCase{"NoStoreLock", EACCES, EACCES},
                                           ReadOnlyCase{"ReadOnlyFileSystem", EROFS, EROFS},
                                           ReadOnlyCase{"LockedButNoFileCanBeMade", 0, EACCES}),
                         [](const ::testing::TestParamInfo<ReadOnlyCase>& info) { return info.param.name; });

// A host given a store path in a folder that is not there hears that from the
// status, and learns which folder from the log.
TEST_F(VornTest, AStoreInAMissingFolderHasItsOwnStatusAndIsLoggedByThatFolder) {
    const std::string folder = dir_ + "/no-such-folder";
    testsupport::ResetCounts();
    EXPECT_EQ(InitWith(folder + "/store.vks", folder + "/store.vks.bak"), VORN_E_STORE_FOLDER_MISSING);
    bool named = false;
    for (const std::string& line : testsupport::LogMessages())
        named = named || line.find("the key store's folder " + folder + " does not exist") != std::string::npos;
    EXPECT_TRUE(named) << "no log line names " << folder;
    EXPECT_FALSE(testsupport::FileExists(folder));
}

TEST_F(VornTest, AStoreLockThatCannotBeTakenLeavesTheStoreAlone) {
    ASSERT_EQ(Init(), VORN_OK);
    testsupport::CurrentFaults().failEnterFileLock = true;
    testsupport::ResetCounts();
    uint32_t id = 0;
    EXPECT_EQ(PlimRotateKeyEx(&id), VORN_E_LOCK);
    PlimKeyRingInfo info{};
    EXPECT_EQ(PlimGetKeyRingInfoEx(&info), VORN_E_LOCK);
    EXPECT_EQ(testsupport::Count(testsupport::kOpenStream), 0);
    testsupport::ClearFaults();
    EXPECT_EQ(Info().keyCount, 1u);
}

// A store whose highest key id or generation is at its largest value (a
// crafted one: each write adds only one) is not rotated into one that wraps.
TEST_F(VornTest, RotationRefusesAnIdOrGenerationThatWouldWrap) {
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const Bytes_t fresh = Bytes(primary_);
    struct Field {
        const char* name;
        size_t offset;
        size_t size;
    };
    for (const Field& field : {Field{"key id", testsupport::KeyRecordAt(0), 4},
                               Field{"highest id given out", testsupport::kStoreHead + 8, 4}, Field{"generation", 8, 8}}) {
        Bytes_t crafted = fresh;
        std::fill_n(crafted.begin() + static_cast<std::ptrdiff_t>(field.offset), field.size, 0xFF);
        SHA256(crafted.data(), crafted.size() - 32, crafted.data() + crafted.size() - 32);
        testsupport::WriteFileBytes(primary_, crafted);
        testsupport::WriteFileBytes(backup_, crafted);
        ASSERT_EQ(Init(), VORN_OK) << field.name;
        const Bytes_t cipher = Encrypt("at the limit");
        uint32_t id = 0;
        EXPECT_EQ(PlimRotateKeyEx(&id), VORN_E_RING_FULL) << field.name;
        EXPECT_EQ(Bytes(primary_), crafted) << field.name;
        EXPECT_EQ(Bytes(backup_), crafted) << field.name;
        EXPECT_EQ(Decrypt(cipher), "at the limit") << field.name;
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    }
}

// Ids in any order are found; a repeated id is damage; the ring takes 16384
// keys and refuses the next.
TEST_F(VornTest, KeysAreFoundWhateverTheOrderOfTheirIdsUpToTheLargestRing) {
    struct Case {
        const char* name;
        std::vector<uint32_t> ids;
        uint32_t status;
    };
    std::vector<uint32_t> full(16384);
    for (uint32_t i = 0; i < full.size(); ++i) full[i] = i + 1;
    const Case cases[] = {
        {"rising", {1, 2, 5, 9}, VORN_OK},
        {"any order", {9, 2, 5, 1}, VORN_OK},
        {"repeated", {3, 1, 3, 2}, VORN_E_STORE_DAMAGED},
        {"full", full, VORN_OK},
    };
    for (const Case& c : cases) {
        const Bytes_t store = testsupport::CraftStore(c.ids, 7);
        testsupport::WriteFileBytes(primary_, store);
        testsupport::WriteFileBytes(backup_, store);
        ASSERT_EQ(Init(), c.status) << c.name;
        if (c.status != VORN_OK) continue;
        for (const uint32_t id : {c.ids.front(), c.ids.back(), c.ids[c.ids.size() / 2]}) {
            unsigned char key[VORN_KEY_BYTES];
            ASSERT_EQ(PlimGetKeyEx(id, key), VORN_OK) << c.name << " id " << id;
            EXPECT_EQ(key[0], static_cast<unsigned char>(id * 31)) << c.name << " id " << id;
        }
        unsigned char key[VORN_KEY_BYTES];
        if (std::find(c.ids.begin(), c.ids.end(), 4u) == c.ids.end()) {
            EXPECT_EQ(PlimGetKeyEx(4, key), VORN_E_KEY_DROPPED) << c.name << ": below the highest id, so given out once";
        }
        const uint32_t highest = *std::max_element(c.ids.begin(), c.ids.end());
        EXPECT_EQ(PlimGetKeyEx(highest + 1, key), VORN_E_UNKNOWN_KEY) << c.name;
        uint32_t active = 0;
        ASSERT_EQ(PlimGetActiveKeyEx(&active, key), VORN_OK);
        EXPECT_EQ(active, c.ids.back()) << c.name;
        uint32_t id = 0;
        EXPECT_EQ(PlimRotateKeyEx(&id), c.ids.size() == full.size() ? VORN_E_RING_FULL : VORN_OK) << c.name;
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    }
}

}  // namespace

// A host can tell that initialisation restored a copy, and say so.
TEST_F(VornTest, RestoredCopiesAreCountedFromInitialisation) {
    ASSERT_EQ(Init(), VORN_OK);
    uint32_t restored = 9;
    ASSERT_EQ(PlimGetRestoredCopiesEx(&restored), VORN_OK);
    EXPECT_EQ(restored, 0u);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    std::remove(backup_.c_str());
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimGetRestoredCopiesEx(&restored), VORN_OK);
    EXPECT_EQ(restored, 1u);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    EXPECT_EQ(PlimGetRestoredCopiesEx(&restored), VORN_E_NOT_INITIALISED);
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimGetRestoredCopiesEx(&restored), VORN_OK);
    EXPECT_EQ(restored, 0u) << "counted from each initialisation";
}

// Today's plain format byte for byte, against the layout as craft_store.h
// writes it by hand: head, ring fields, records with their zero padding and
// retirement times, checksum. A change that writes the same ring otherwise
// would leave every older reader of the store behind.
TEST_F(VornTest, APlainStoreIsWrittenByteForByteAsItsLayoutSays) {
    // Key 2 retired, key 4 dropped: the highest id is neither the count nor the last id.
    const std::vector<testsupport::CraftedKey> keys = {{1, 1000, 2000}, {3, 2000, 0}};
    const Bytes_t placed = testsupport::CraftLifecycleStore(keys, 5, 0, 4);
    testsupport::WriteFileBytes(primary_, placed);
    testsupport::WriteFileBytes(backup_, placed);
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimSetRotationPeriodEx(7 * 86400), VORN_OK);
    const Bytes_t expected = testsupport::CraftLifecycleStore(keys, 6, 7 * 86400, 4);
    EXPECT_EQ(Bytes(primary_), expected);
    EXPECT_EQ(Bytes(backup_), expected);
}
