/*
 * Opens, makes and re-reads the key store on disk and swaps the result into the one state record,
 * gState. Opening runs from taking the paths, through a load and a home sync under the store lock,
 * to installing the ring under the ring mutex. Later reads go through LoadLocked and then Adopt,
 * which compares generations before it replaces the ring in memory. A failed open, and a store
 * creation whatever its result, end with TearDown.
 */
#include "store_session.h"

#include <cstring>

#include "fingerprint_cache.h"
#include "home_sync.h"
#include "library_state.h"
#include "locks.h"
#include "ring_notice.h"
#include "store/rollback_log.h"
#include "rotation_policy.h"
#include "services.h"
#include "store/files.h"

namespace vorn {
namespace {

std::uint32_t Open(const KeyStoreFiles& files) {
    // Taken before anything is loaded, so that PlimGetRestoredCopiesEx can subtract it and count
    // from this open on.
    gState.restoredBefore = RestoredCopies();
    std::uint32_t status = TakePaths(files);
    if (status != VORN_OK) return status;
    KeyRing loaded{};
    {
        StoreLock storeLock;
        if (!storeLock.Usable()) return storeLock.Refusal();
        if (!gState.readOnly) {
            RemoveLeftover(gState.primaryPath);
            RemoveLeftover(gState.backupPath);
        }
        status = LoadFingerprinted(gState.readOnly ? LoadMode::kInitReadOnly : LoadMode::kCreateIfAbsent, &loaded,
                                   nullptr, gCreationCustody, nullptr);
        // The cache first, then its home: a newer row brings the cache up to date.
        if (status == VORN_OK) status = SyncAtOpen(&loaded);
    }
    if (status != VORN_OK) {
        // The load may have succeeded and only the sync failed, so loaded can already hold keys
        // here.
        DropRing(&loaded);
        return status;
    }
    NoteRollback(loaded, gState.primaryPath);
    RingLock lock;
    InstallRing(&loaded);
    gState.initialised = true;
    return VORN_OK;
}

void LogReady() {
    const Key* active = ActiveKey(gState.ring);
    char created[32];
    FormatLocalTime(active->created, created, sizeof created);
    VORN_LOG(kLogInfo, "key store ready: %u keys, active key %u created %s, generation %llu%s", gState.ring.count,
             active->id, created, static_cast<unsigned long long>(gState.ring.generation),
             gState.readOnly ? ", read only" : "");
}

}  // namespace

std::uint32_t OpenStore(const KeyStoreFiles& files) {
    gFailedCustody[0] = '\0';
    const std::uint32_t status = Open(files);
    if (status != VORN_OK) {
        // Kept outside gState, so that it outlives the TearDown below and PlimGetCustodyEx can
        // still answer after a failed open.
        std::memcpy(gFailedCustody, TakenCustody(), sizeof gFailedCustody);
        VORN_LOG(kLogError, "PlimInitializeEx: key store at %s not opened (status 0x%X)", files.keyStorePath,
                 status);
        RingLock lock;
        TearDown();
        return status;
    }
    LogReady();
    return VORN_OK;
}

std::uint32_t CreateStoreAt(const KeyStoreFiles& files, const char* custody) {
    // The state record serves this one call: the locks and paths it needs, then nothing.
    std::uint32_t status = TakePaths(files);
    if (status == VORN_OK && gState.readOnly) status = VORN_E_READ_ONLY;
    KeyRing made{};
    if (status == VORN_OK) {
        StoreLock storeLock;
        status = storeLock.Usable() ? CreateStore(Paths(), custody, &made) : storeLock.Refusal();
    }
    DropRing(&made);
    RingLock lock;
    TearDown();
    return status;
}

void InstallRing(KeyRing* from) {
    ReplaceRing(&gState.ring, from);
    NoteRingChanged();
    NoteRotationDue(gState.ring);
    NoteSeen(gState.ring);
}

std::uint32_t LoadLocked(LoadMode mode, KeyRing* ring, bool* copiesMatch) {
    StoreLock storeLock;
    if (!storeLock.Usable()) return storeLock.Refusal();
    if (gState.readOnly && mode == LoadMode::kRestore) mode = LoadMode::kReadOnly;
    return LoadFingerprinted(mode, ring, copiesMatch, nullptr, gState.ring.custody);
}

void Adopt(KeyRing* loaded) {
    // An equal generation is taken too: with 7 in memory, a 7 from disk is installed and a 6 is
    // dropped.
    if (loaded->generation >= gState.ring.generation) {
        RingLock lock;
        InstallRing(loaded);
    } else {
        VORN_LOG(kLogWarning, "key store on disk is older (generation %llu) than the ring in memory (%llu); kept the latter",
                 static_cast<unsigned long long>(loaded->generation),
                 static_cast<unsigned long long>(gState.ring.generation));
        DropRing(loaded);
    }
}

std::uint32_t ReadAgain(bool* copiesMatch) {
    KeyRing loaded{};
    const std::uint32_t status = LoadLocked(LoadMode::kReadOnly, &loaded, copiesMatch);
    // A ring that Adopt turns down still gives VORN_OK, so callers report from gState.ring, which
    // may then be newer than the files.
    if (status == VORN_OK) Adopt(&loaded);
    return status;
}

}  // namespace vorn
