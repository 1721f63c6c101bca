// The key-store loader on arbitrary contents of both copies, in memory, with
// a key-file custody beside them.
//
// Input: flags, then both copies (loader_input.h). With a "fix" flag the
// copy's trailing SHA-256 is made to match, so that mutations reach the
// checks behind the checksum instead of stopping at it. With a "reseal" flag
// a sealed copy carries its ring in the clear and is sealed under the key
// file before the load (sealed_copy.h), so that mutations reach the ring's
// checks behind the seal. Other flags take the key file away, change its key
// or its rights.
//
// A copy of format 4 names a home; the home is in memory (memory_home.h) and
// holds no row while the files load. Once they have, the row is made the
// primary copy's bytes, as a home that holds what this host cached, so that
// the rotation and the drop go through the home as well.
//
// Beyond memory errors it checks what vorn promises about the files: a
// refused initialisation leaves both copies as they were, whatever the
// status; a successful one leaves them equal; a rotation adds one key,
// reaches both copies (and the row, when there is a home) and keeps the
// custody; a refusal of a full ring writes nothing; every write happens under
// the store lock, and no stream, lock or transaction is left open.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "loader_input.h"
#include "memory_files.h"
#include "memory_home.h"
#include "sealed_copy.h"
#include "vorn.h"

namespace {

using fuzzing::Bytes;
using fuzzing::Fault;

// A pkcs11: custody would make vorn load this machine's PKCS#11 modules, or
// any library a mutated URI names: slow, different on every machine, and
// beyond what an in-memory store can show.
bool NamesToken(const Bytes& copy) {
    constexpr std::size_t kCustodyTextAt = 36;
    constexpr char kPrefix[] = "pkcs11:";
    return copy.size() >= kCustodyTextAt + sizeof kPrefix - 1 &&
           std::memcmp(copy.data() + kCustodyTextAt, kPrefix, sizeof kPrefix - 1) == 0;
}

struct Copy {
    bool present;
    Bytes bytes;
};

Copy Snapshot(const char* path) {
    Copy copy;
    copy.present = fuzzing::GetFile(path, &copy.bytes);
    return copy;
}

bool Same(const Copy& a, const Copy& b) { return a.present == b.present && a.bytes == b.bytes; }

struct Copies {
    Copy primary;
    Copy backup;
};

Copies SnapshotBoth() { return {Snapshot(fuzzing::kPrimaryPath), Snapshot(fuzzing::kBackupPath)}; }

bool Unchanged(const Copies& before) {
    return Same(before.primary, Snapshot(fuzzing::kPrimaryPath)) && Same(before.backup, Snapshot(fuzzing::kBackupPath));
}

PlimKeyRingInfo RingInfo(const char* when) {
    PlimKeyRingInfo info{};
    const std::uint32_t status = PlimGetKeyRingInfoEx(&info);
    if (status != VORN_OK) Fault("the key ring cannot be read %s: 0x%X", when, status);
    return info;
}

bool SameRing(const PlimKeyRingInfo& a, const PlimKeyRingInfo& b) {
    return a.keyCount == b.keyCount && a.activeKeyId == b.activeKeyId && a.generation == b.generation;
}

void CheckCustodyKept(const char* before) {
    char after[VORN_MAX_CUSTODY_TEXT + 1];
    const std::uint32_t status = PlimGetCustodyEx(after, sizeof after);
    if (status != VORN_OK || std::strcmp(before, after) != 0) {
        Fault("a rotation moved the store from custody %s to %s (0x%X)", before, status == VORN_OK ? after : "?",
              status);
    }
    const Copy primary = Snapshot(fuzzing::kPrimaryPath);
    const bool sealed = primary.bytes.size() > 6 && primary.bytes[6] == 1;
    if (!primary.present || sealed != (std::strcmp(before, "none") != 0)) {
        Fault("after a rotation the primary copy is %s, though its custody is %s", sealed ? "sealed" : "plain or gone",
              before);
    }
}

bool SameRow(const fuzzing::MemoryRow& a, const fuzzing::MemoryRow& b) {
    return a.present == b.present && a.name == b.name && a.generation == b.generation && a.ringId == b.ringId &&
           a.store == b.store;
}

// A rotation's documented refusals: a full ring (its key count, highest id or
// generation at the largest value), a store this process may only read, and
// a home that holds no row (read-only folders get none, nor rings whose name
// does not parse). None writes anything.
void CheckRefusedRotation(std::uint32_t status, bool readOnly, const Copies& files, const PlimKeyRingInfo& before,
                          const fuzzing::MemoryRow& row) {
    if (status != VORN_E_RING_FULL && !(readOnly && status == VORN_E_READ_ONLY) &&
        !(status == VORN_E_HOME_MISSING && !row.present)) {
        Fault("rotation refused with 0x%X%s", status, readOnly ? " in a read-only folder" : "");
    }
    if (!Unchanged(files)) Fault("a rotation refused with 0x%X changed a key-store copy", status);
    if (!SameRow(row, fuzzing::GetRow())) Fault("a rotation refused with 0x%X changed the home's row", status);
    if (!SameRing(before, RingInfo("after a refused rotation"))) Fault("a rotation refused with 0x%X changed the ring", status);
}

void CheckKeyRing(bool readOnly) {
    const PlimKeyRingInfo before = RingInfo("right after initialisation");
    if (before.keyCount == 0 || before.activeKeyId == 0) Fault("an open key ring without an active key");
    unsigned char key[VORN_KEY_BYTES];
    if (PlimGetKeyEx(before.activeKeyId, key) != VORN_OK) Fault("the active key %u cannot be had", before.activeKeyId);
    // An id past the active one makes vorn read the files again, in case another process rotated.
    PlimGetKeyEx(before.activeKeyId + 1u, key);
    char custody[VORN_MAX_CUSTODY_TEXT + 1];
    std::uint32_t status = PlimGetCustodyEx(custody, sizeof custody);
    if (status != VORN_OK) Fault("the custody of an open store cannot be had: 0x%X", status);

    const Copies beforeRotation = SnapshotBoth();
    const fuzzing::MemoryRow rowBefore = fuzzing::GetRow();
    std::uint32_t rotated = 0;
    status = PlimRotateKeyEx(&rotated);
    if (status != VORN_OK) {
        CheckRefusedRotation(status, readOnly, beforeRotation, before, rowBefore);
        return;
    }
    if (rowBefore.present && fuzzing::GetRow().store != Snapshot(fuzzing::kPrimaryPath).bytes) {
        Fault("after a rotation the home's row is not the primary copy");
    }
    const PlimKeyRingInfo after = RingInfo("right after a rotation");
    if (after.keyCount != before.keyCount + 1 || after.activeKeyId != rotated || after.generation <= before.generation) {
        Fault("rotation gave %u keys, active %u, generation %llu from %u keys, generation %llu", after.keyCount,
              after.activeKeyId, static_cast<unsigned long long>(after.generation), before.keyCount,
              static_cast<unsigned long long>(before.generation));
    }
    if (!readOnly && after.backupMatches != 1) Fault("the backup differs from the primary after a rotation");
    if (PlimGetKeyEx(before.activeKeyId, key) != VORN_OK) Fault("the retired key %u was lost", before.activeKeyId);
    CheckCustodyKept(custody);

    // The new key has the highest id, so the first listed is retired: dropping it takes it and only it.
    std::vector<PlimKeyInfo> keys(after.keyCount);
    std::uint32_t count = 0;
    status = PlimListKeysEx(keys.data(), after.keyCount, &count);
    if (status != VORN_OK || count != after.keyCount) Fault("the keys cannot be listed: 0x%X, %u keys", status, count);
    const std::uint32_t victim = keys.front().keyId;
    if (keys.front().state != VORN_KEY_RETIRED) Fault("key %u, below the new active key, is not retired", victim);
    const Copies beforeDrop = SnapshotBoth();
    status = PlimDropKeysEx(&victim, 1, nullptr);
    if (status == VORN_E_RING_FULL && after.generation == UINT64_MAX) {
        // The drop would need a generation past the largest: documented, and nothing may be written.
        if (!Unchanged(beforeDrop)) Fault("a drop refused for a full generation changed a key-store copy");
        if (PlimGetKeyEx(victim, key) != VORN_OK) Fault("a refused drop lost key %u", victim);
        return;
    }
    if (status != VORN_OK) Fault("the retired key %u cannot be dropped: 0x%X", victim, status);
    if (PlimGetKeyEx(victim, key) != VORN_E_KEY_DROPPED) Fault("the dropped key %u is still there", victim);
    if (PlimGetKeyEx(rotated, key) != VORN_OK) Fault("the active key %u went with a drop", rotated);
    const PlimKeyRingInfo dropped = RingInfo("after a drop");
    if (dropped.keyCount + 1 != after.keyCount) Fault("a drop of one key left %u of %u keys", dropped.keyCount, after.keyCount);
}

// The copy as the flags want it loaded.
void Prepare(Bytes* copy, bool reseal, bool fix) {
    if (reseal) {
        fuzzing::Reseal(copy);
    } else if (fix) {
        fuzzing::FixChecksum(copy);
    }
}

// The home, when the ring has one, holds what the files hold.
void MirrorToHome() {
    const std::string name = fuzzing::LastAskedName();
    const Copy primary = Snapshot(fuzzing::kPrimaryPath);
    if (name.empty() || !primary.present || primary.bytes.size() < 32) return;
    fuzzing::MemoryRow row;
    row.present = true;
    row.name = name;
    for (int i = 7; i >= 0; --i) row.generation = (row.generation << 8) | primary.bytes[8 + i];
    row.ringId.assign(primary.bytes.begin() + 16, primary.bytes.begin() + 32);
    row.store = primary.bytes;
    fuzzing::PutRow(row);
}

void PutKeyFile(unsigned flags) {
    if (flags & fuzzing::kKeyFileMissing) return;
    const bool other = (flags & fuzzing::kKeyFileOther) != 0;
    fuzzing::PutFile(fuzzing::kKeyFilePath, other ? fuzzing::OtherKeyFileBytes() : fuzzing::KeyFileBytes());
    if (flags & fuzzing::kKeyFileShared) fuzzing::ShareRights(fuzzing::kKeyFilePath);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::ClearCustodyPolicy();
    fuzzing::RegisterMemoryTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::LoaderInput input;
    if (!fuzzing::ReadLoaderInput(data, size, &input)) return -1;
    if (NamesToken(input.primary) || NamesToken(input.backup)) return -1;
    const unsigned flags = input.flags;
    Prepare(&input.primary, flags & fuzzing::kResealPrimary, flags & fuzzing::kFixPrimary);
    Prepare(&input.backup, flags & fuzzing::kResealBackup, flags & fuzzing::kFixBackup);

    fuzzing::ResetFiles();
    fuzzing::ResetHome();
    PutKeyFile(flags);
    if (!(flags & fuzzing::kPrimaryAbsent)) fuzzing::PutFile(fuzzing::kPrimaryPath, input.primary);
    const bool aliased = (flags & fuzzing::kBackupIsPrimary) && !(flags & fuzzing::kPrimaryAbsent);
    if (aliased) {
        fuzzing::LinkFile(fuzzing::kPrimaryPath, fuzzing::kBackupPath);
    } else if (!(flags & fuzzing::kBackupAbsent)) {
        fuzzing::PutFile(fuzzing::kBackupPath, input.backup);
    }
    if (flags & fuzzing::kPrimaryUnreadable) fuzzing::MakeUnreadable(fuzzing::kPrimaryPath);
    if (flags & fuzzing::kBackupUnreadable) fuzzing::MakeUnreadable(fuzzing::kBackupPath);
    const bool readOnly = (flags & fuzzing::kReadOnlyFolder) != 0;
    fuzzing::SetReadOnlyFolder(readOnly);
    const Copies before = SnapshotBoth();

    const KeyStoreFiles files = {fuzzing::kPrimaryPath, fuzzing::kBackupPath, nullptr};
    const std::uint32_t status = PlimInitializeEx(1, &files, nullptr, nullptr);
    if (status != VORN_OK) {
        if (!Unchanged(before)) {
            Fault("initialisation refused with 0x%X but changed a key-store copy", status);
        }
    } else {
        if (aliased) Fault("initialisation accepted a backup that is the primary's own file");
        const Copy primaryAfter = Snapshot(fuzzing::kPrimaryPath);
        if (!readOnly && (!primaryAfter.present || !Same(primaryAfter, Snapshot(fuzzing::kBackupPath)))) {
            Fault("after initialisation the two key-store copies differ");
        }
        if (!readOnly) MirrorToHome();
        CheckKeyRing(readOnly);
        if (PlimFinalizeEx() != VORN_OK) Fault("PlimFinalizeEx refused an open key store");
    }
    if (fuzzing::UnlockedWrites() != 0) Fault("%d key-store writes without the store lock", fuzzing::UnlockedWrites());
    if (fuzzing::OpenHandles() != 0) Fault("%d streams or locks left open", fuzzing::OpenHandles());
    if (fuzzing::WriteOpen()) Fault("a transaction on the home's row was left open");
    fuzzing::TrimLog();
    return 0;
}
