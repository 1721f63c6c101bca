// The key-store loader on arbitrary contents of both copies, in memory.
//
// Input: a flags byte, the primary copy's length (2 bytes, little endian),
// the primary copy, then the backup copy (the rest). With a "fix" flag the
// copy's trailing SHA-256 is made to match, so that mutations reach the checks
// behind the checksum instead of stopping at it.
//
// Beyond memory errors it checks what vorn promises about the files: a
// refused initialisation leaves both copies as they were, a successful one
// leaves them equal, a rotation adds one key and reaches both copies, every
// write happens under the store lock, and no stream or lock is left open.
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "memory_files.h"
#include "vorn.h"

namespace {

using fuzzing::Bytes;
using fuzzing::Fault;

enum Flag : unsigned {
    kPrimaryAbsent = 1u << 0,
    kBackupAbsent = 1u << 1,
    kFixPrimary = 1u << 2,
    kFixBackup = 1u << 3,
    kPrimaryUnreadable = 1u << 4,
    kBackupUnreadable = 1u << 5,
    kReadOnlyFolder = 1u << 6,
    kBackupIsPrimary = 1u << 7,  // the backup's name is a second link to the primary's file
};

constexpr std::size_t kChecksumBytes = SHA256_DIGEST_LENGTH;

void FixChecksum(Bytes* copy) {
    if (copy->size() < kChecksumBytes) return;
    const std::size_t body = copy->size() - kChecksumBytes;
    SHA256(copy->data(), body, copy->data() + body);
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

void CheckKeyRing(bool mayWrite) {
    PlimKeyRingInfo before{};
    std::uint32_t status = PlimGetKeyRingInfoEx(&before);
    if (status != VORN_OK) Fault("the key ring cannot be read right after initialisation: 0x%X", status);
    if (before.keyCount == 0 || before.activeKeyId == 0) Fault("an open key ring without an active key");
    unsigned char key[VORN_KEY_BYTES];
    if (PlimGetKeyEx(before.activeKeyId, key) != VORN_OK) Fault("the active key %u cannot be had", before.activeKeyId);
    // An id past the active one makes vorn read the files again, in case another process rotated.
    PlimGetKeyEx(before.activeKeyId + 1u, key);

    std::uint32_t rotated = 0;
    if (PlimRotateKeyEx(&rotated) != VORN_OK) return;
    PlimKeyRingInfo after{};
    status = PlimGetKeyRingInfoEx(&after);
    if (status != VORN_OK) Fault("the key ring cannot be read right after a rotation: 0x%X", status);
    if (after.keyCount != before.keyCount + 1 || after.activeKeyId != rotated || after.generation <= before.generation) {
        Fault("rotation gave %u keys, active %u, generation %llu from %u keys, generation %llu", after.keyCount,
              after.activeKeyId, static_cast<unsigned long long>(after.generation), before.keyCount,
              static_cast<unsigned long long>(before.generation));
    }
    if (mayWrite && after.backupMatches != 1) Fault("the backup differs from the primary after a rotation");
    if (PlimGetKeyEx(before.activeKeyId, key) != VORN_OK) Fault("the retired key %u was lost", before.activeKeyId);

    // The new key has the highest id, so the first listed is retired: dropping it takes it and only it.
    std::vector<PlimKeyInfo> keys(after.keyCount);
    std::uint32_t count = 0;
    status = PlimListKeysEx(keys.data(), after.keyCount, &count);
    if (status != VORN_OK || count != after.keyCount) Fault("the keys cannot be listed: 0x%X, %u keys", status, count);
    const std::uint32_t victim = keys.front().keyId;
    if (keys.front().state != VORN_KEY_RETIRED) Fault("key %u, below the new active key, is not retired", victim);
    status = PlimDropKeysEx(&victim, 1, nullptr);
    if (status != VORN_OK) Fault("the retired key %u cannot be dropped: 0x%X", victim, status);
    if (PlimGetKeyEx(victim, key) != VORN_E_KEY_DROPPED) Fault("the dropped key %u is still there", victim);
    if (PlimGetKeyEx(rotated, key) != VORN_OK) Fault("the active key %u went with a drop", rotated);
    PlimKeyRingInfo dropped{};
    if (PlimGetKeyRingInfoEx(&dropped) != VORN_OK || dropped.keyCount + 1 != after.keyCount) {
        Fault("a drop of one key left %u of %u keys", dropped.keyCount, after.keyCount);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::RegisterMemoryTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return -1;
    const unsigned flags = data[0];
    const std::size_t rest = size - 3;
    std::size_t primaryLength = static_cast<std::size_t>(data[1]) | static_cast<std::size_t>(data[2]) << 8;
    if (primaryLength > rest) primaryLength = rest;
    Bytes primary(data + 3, data + 3 + primaryLength);
    Bytes backup(data + 3 + primaryLength, data + size);
    if (flags & kFixPrimary) FixChecksum(&primary);
    if (flags & kFixBackup) FixChecksum(&backup);

    fuzzing::ResetFiles();
    if (!(flags & kPrimaryAbsent)) fuzzing::PutFile(fuzzing::kPrimaryPath, primary);
    const bool aliased = (flags & kBackupIsPrimary) && !(flags & kPrimaryAbsent);
    if (aliased) {
        fuzzing::LinkFile(fuzzing::kPrimaryPath, fuzzing::kBackupPath);
    } else if (!(flags & kBackupAbsent)) {
        fuzzing::PutFile(fuzzing::kBackupPath, backup);
    }
    if (flags & kPrimaryUnreadable) fuzzing::MakeUnreadable(fuzzing::kPrimaryPath);
    if (flags & kBackupUnreadable) fuzzing::MakeUnreadable(fuzzing::kBackupPath);
    const bool readOnly = (flags & kReadOnlyFolder) != 0;
    fuzzing::SetReadOnlyFolder(readOnly);
    const Copy primaryBefore = Snapshot(fuzzing::kPrimaryPath);
    const Copy backupBefore = Snapshot(fuzzing::kBackupPath);

    const KeyStoreFiles files = {fuzzing::kPrimaryPath, fuzzing::kBackupPath, nullptr};
    const std::uint32_t status = PlimInitializeEx(1, &files, nullptr, nullptr);
    if (status != VORN_OK) {
        // Only a failed write may have changed a copy; any other refusal keeps the keys where they were.
        if (status != VORN_E_IO &&
            (!Same(primaryBefore, Snapshot(fuzzing::kPrimaryPath)) || !Same(backupBefore, Snapshot(fuzzing::kBackupPath)))) {
            Fault("initialisation refused with 0x%X but changed a key-store copy", status);
        }
    } else {
        if (aliased) Fault("initialisation accepted a backup that is the primary's own file");
        const Copy primaryAfter = Snapshot(fuzzing::kPrimaryPath);
        if (!readOnly && (!primaryAfter.present || !Same(primaryAfter, Snapshot(fuzzing::kBackupPath)))) {
            Fault("after initialisation the two key-store copies differ");
        }
        CheckKeyRing(!readOnly);
        if (PlimFinalizeEx() != VORN_OK) Fault("PlimFinalizeEx refused an open key store");
    }
    if (fuzzing::UnlockedWrites() != 0) Fault("%d key-store writes without the store lock", fuzzing::UnlockedWrites());
    if (fuzzing::OpenHandles() != 0) Fault("%d streams or locks left open", fuzzing::OpenHandles());
    fuzzing::TrimLog();
    return 0;
}
