// What vorn does with the bytes of a ring's home row: the row as a read of
// the home gives it, over a cache (both files) that holds a good ring of that
// home, sealed under a key-file custody. The home is in memory
// (memory_home.h), as are the files.
//
// Input: row_input.h. With kRowReseal the store's ring is in the clear and is
// sealed under the key file first, with kRowFix its checksum is made to
// match, so that mutations reach the checks behind them.
//
// Beyond memory errors it checks: initialisation over a good cache succeeds
// whatever the row holds; a row that is not taken leaves both files as they
// were and the cache's ring served; a row that is taken is in both files,
// byte for byte when its header names the cache's home and ring name texts,
// else sealed again with the cache's (a ring is its id and its name: the
// texts are each host's own), and its generation is the ring's (or, when its
// period ran out, the row of the rotation that initialisation made); a rotation either commits
// one row that the files then hold, or is refused with the files and the row
// as they were; no transaction, stream or lock is left open and every file
// write is made under the store lock.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "memory_files.h"
#include "memory_home.h"
#include "row_input.h"
#include "sealed_copy.h"
#include "store_writer.h"
#include "vorn.h"

namespace {

using fuzzing::Bytes;
using fuzzing::Fault;

const KeyStoreFiles kFiles = {fuzzing::kPrimaryPath, fuzzing::kBackupPath, nullptr};

// The seed store's ring, rotated, as a format-4 copy of the seeds' home.
const Bytes& Cache() {
    static const Bytes cache = [] {
        fuzzing::Ring ring = fuzzing::ReadPlainStore(fuzzing::SeedStore());
        ring.home = fuzzing::kSeedHome;
        ring.ringName = fuzzing::kSeedRingName;
        return fuzzing::WriteStore(ring, fuzzing::StoreFormat::kSealed4);
    }();
    return cache;
}

// As NamesToken in the loader: a pkcs11: custody would load this machine's modules.
bool NamesToken(const Bytes& store) {
    constexpr std::size_t kCustodyTextAt = 36;
    constexpr char kPrefix[] = "pkcs11:";
    return store.size() >= kCustodyTextAt + sizeof kPrefix - 1 &&
           std::memcmp(store.data() + kCustodyTextAt, kPrefix, sizeof kPrefix - 1) == 0;
}

fuzzing::MemoryRow RowOf(fuzzing::RowInput* input) {
    const unsigned flags = input->flags;
    if (flags & fuzzing::kRowReseal) {
        fuzzing::Reseal(&input->store);
    } else if (flags & fuzzing::kRowFix) {
        fuzzing::FixChecksum(&input->store);
    }
    fuzzing::MemoryRow row;
    row.present = !(flags & fuzzing::kRowAbsent);
    row.name = (flags & fuzzing::kOtherName) ? "other" : fuzzing::kSeedRowName;
    row.store = input->store;
    if (flags & fuzzing::kOwnColumns) {
        row.generation = input->generation;
        row.ringId.assign(input->ringId, input->ringId + sizeof input->ringId);
    } else if (row.store.size() >= 32) {
        row.generation = fuzzing::Little64(&row.store[8]);
        row.ringId.assign(row.store.begin() + 16, row.store.begin() + 32);
    }
    return row;
}

// The home and ring name texts of a format-4 sealed store's clear header;
// false for bytes too short to hold them.
bool TextsOf(const Bytes& store, std::string* home, std::string* ringName) {
    constexpr std::size_t kCustodyLengthAt = 34;
    if (store.size() < kCustodyLengthAt + 2) return false;
    std::size_t at = kCustodyLengthAt + 2 + (store[kCustodyLengthAt] | (store[kCustodyLengthAt + 1] << 8));
    std::string* const texts[] = {home, ringName};
    for (std::string* text : texts) {
        if (store.size() < at + 2) return false;
        const std::size_t length = store[at] | (store[at + 1] << 8);
        at += 2;
        if (store.size() < at + length) return false;
        text->assign(store.begin() + static_cast<std::ptrdiff_t>(at),
                     store.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return true;
}

bool Files(Bytes* primary, Bytes* backup) {
    return fuzzing::GetFile(fuzzing::kPrimaryPath, primary) && fuzzing::GetFile(fuzzing::kBackupPath, backup);
}

PlimKeyRingInfo RingInfo(const char* when) {
    PlimKeyRingInfo info{};
    const std::uint32_t status = PlimGetKeyRingInfoEx(&info);
    if (status != VORN_OK) Fault("the key ring cannot be read %s: 0x%X", when, status);
    return info;
}

bool SameRow(const fuzzing::MemoryRow& a, const fuzzing::MemoryRow& b) {
    return a.present == b.present && a.name == b.name && a.generation == b.generation && a.ringId == b.ringId &&
           a.store == b.store;
}

// After an initialisation that read the row.
void CheckOpened(const fuzzing::MemoryRow& row, std::uint64_t cacheGeneration) {
    Bytes primary;
    Bytes backup;
    if (!Files(&primary, &backup)) Fault("a key-store copy went with the row's read");
    const PlimKeyRingInfo info = RingInfo("after initialisation");
    const fuzzing::MemoryRow now = fuzzing::GetRow();
    if (fuzzing::CommittedWrites() != 0) {
        // A ring whose period ran out was rotated at initialisation, through the home.
        if (primary != now.store || backup != now.store || info.generation != now.generation) {
            Fault("a rotation at initialisation left files and row apart");
        }
        return;
    }
    if (primary == Cache() && backup == Cache()) {
        if (info.generation != cacheGeneration) {
            Fault("the files hold the cache, yet the ring in memory is of generation %llu",
                  static_cast<unsigned long long>(info.generation));
        }
        return;
    }
    // Taken: the row's bytes, as they were read, in both files; the row's
    // ring with the cache's texts when its header names others.
    std::string home;
    std::string ringName;
    if (primary != backup || !TextsOf(primary, &home, &ringName) || home != fuzzing::kSeedHome ||
        ringName != fuzzing::kSeedRingName) {
        Fault("the files took a ring from the row without the cache's home and ring name texts");
    }
    std::string rowHome;
    std::string rowRingName;
    const bool sameTexts = TextsOf(row.store, &rowHome, &rowRingName) && rowHome == home && rowRingName == ringName;
    if (sameTexts && primary != row.store) Fault("the files changed to bytes that are not the row's");
    if (!row.present || row.generation <= cacheGeneration || info.generation != row.generation) {
        Fault("a row of generation %llu was taken over the cache's %llu; the ring is of %llu",
              static_cast<unsigned long long>(row.generation), static_cast<unsigned long long>(cacheGeneration),
              static_cast<unsigned long long>(info.generation));
    }
}

void CheckRotation() {
    const fuzzing::MemoryRow rowBefore = fuzzing::GetRow();
    Bytes primaryBefore;
    Bytes backupBefore;
    Files(&primaryBefore, &backupBefore);
    const PlimKeyRingInfo before = RingInfo("before a rotation");
    const int committed = fuzzing::CommittedWrites();
    std::uint32_t rotated = 0;
    const std::uint32_t status = PlimRotateKeyEx(&rotated);
    Bytes primary;
    Bytes backup;
    Files(&primary, &backup);
    const fuzzing::MemoryRow row = fuzzing::GetRow();
    if (status != VORN_OK) {
        if (!SameRow(rowBefore, row) || primary != primaryBefore || backup != backupBefore) {
            Fault("a rotation refused with 0x%X changed the row or a file", status);
        }
        return;
    }
    const PlimKeyRingInfo after = RingInfo("after a rotation");
    if (fuzzing::CommittedWrites() != committed + 1) Fault("a rotation committed %d rows", fuzzing::CommittedWrites() - committed);
    if (primary != row.store || backup != row.store) Fault("after a rotation the files are not the row");
    if (row.generation != after.generation || after.generation <= before.generation || after.activeKeyId != rotated) {
        Fault("rotation: row generation %llu, ring generation %llu from %llu",
              static_cast<unsigned long long>(row.generation), static_cast<unsigned long long>(after.generation),
              static_cast<unsigned long long>(before.generation));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::ClearCustodyPolicy();
    fuzzing::RegisterMemoryTable();
    if (fuzzing::SeedStore().empty()) Fault("no seed store: %s", fuzzing::kStaleSeeds);
    Cache();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::RowInput input;
    if (!fuzzing::ReadRowInput(data, size, &input)) return -1;
    if (NamesToken(input.store)) return -1;
    const fuzzing::MemoryRow row = RowOf(&input);

    fuzzing::ResetFiles();
    fuzzing::ResetHome();
    fuzzing::PutFile(fuzzing::kKeyFilePath, fuzzing::KeyFileBytes());
    fuzzing::PutFile(fuzzing::kPrimaryPath, Cache());
    fuzzing::PutFile(fuzzing::kBackupPath, Cache());
    fuzzing::PutRow(row);
    fuzzing::SetHomeAway(input.flags & fuzzing::kHomeAway);

    const std::uint32_t status = PlimInitializeEx(1, &kFiles, nullptr, nullptr);
    if (status != VORN_OK) Fault("initialisation over a good cache refused with 0x%X for the row", status);
    CheckOpened(row, fuzzing::Little64(&Cache()[8]));
    CheckRotation();
    if (PlimFinalizeEx() != VORN_OK) Fault("PlimFinalizeEx refused an open key store");
    if (fuzzing::WriteOpen()) Fault("a transaction on the row was left open");
    if (fuzzing::UnlockedWrites() != 0) Fault("%d key-store writes without the store lock", fuzzing::UnlockedWrites());
    if (fuzzing::OpenHandles() != 0) Fault("%d streams or locks left open", fuzzing::OpenHandles());
    fuzzing::TrimLog();
    return 0;
}
