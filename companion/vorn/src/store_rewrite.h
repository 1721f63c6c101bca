// A write of the key store by this process: a new ring made from what is on
// disk, written to both copies under the store lock, and taken as the ring in
// memory once the primary holds it.
#ifndef VORN_STORE_REWRITE_H
#define VORN_STORE_REWRITE_H

#include <cstdint>

#include "fingerprint_cache.h"
#include "home_sync.h"
#include "ring/key_ring.h"
#include "store/key_store.h"
#include "library_state.h"
#include "locks.h"
#include "services.h"
#include "store_session.h"
#include "vorn.h"

namespace vorn {

// VORN_OK when this process may write the store, else VORN_E_READ_ONLY,
// logged as call's refusal: "not <undone>".
std::uint32_t Writable(const char* call, const char* undone);

// Writes a new ring made from what is on disk, not from what this process
// last saw: make(current, &next) builds it, announce(next) logs it once the
// primary holds it. A make that leaves next empty finds nothing to change:
// nothing is written, and the ring on disk is taken as it is. The ring is
// built and written under the store lock only; the ring mutex is taken for
// the swap alone, so encryptions go on meanwhile. The caller holds the work
// mutex, with the store initialised and Writable. A ring with a home is
// built from its row instead, and the row written before the files
// (home_sync.h); moving is the custody a rewrap moves to (null for none).
template <typename Make, typename Announce>
std::uint32_t RewriteStore(const char* call, const char* undone, Make make, Announce announce,
                           const char* moving = nullptr) {
    StoreLock storeLock;
    if (!storeLock.Usable()) return storeLock.Refusal();
    KeyRing current{};
    std::uint32_t status = LoadStore(Paths(), LoadMode::kRestore, &current, nullptr, nullptr, gState.ring.custody);
    if (status != VORN_OK) return status;
    if (current.generation < gState.ring.generation) {
        DropRing(&current);
        VORN_LOG(kLogError, "%s: key store on disk is older than the ring in memory; not %s", call, undone);
        return VORN_E_STORE_DAMAGED;
    }
    // A ring with a home is written there first, in one transaction built from the row.
    if (HasHome(current)) return RewriteAtHome(call, undone, &current, make, announce, &storeLock, moving);
    KeyRing next{};
    status = make(&current, &next);
    if (status == VORN_OK && next.keys == nullptr) {
        Adopt(&current);
        return VORN_OK;
    }
    DropRing(&current);
    if (status != VORN_OK) return status;
    bool primaryWritten = false;
    status = SaveStore(Paths(), next, &primaryWritten);
    if (!primaryWritten) {
        DropRing(&next);
        return status;
    }
    // The primary holds the new ring now, so it is the ring from here on even
    // when the backup could not follow (then the status says why).
    announce(next);
    {
        RingLock lock;
        InstallRing(&next);
    }
    // Both copies written under the store lock hold the ring in memory.
    Fingerprints now;
    TakeFingerprints(now);
    RecordFingerprints(now, status == VORN_OK);
    return status;
}

}  // namespace vorn

#endif
