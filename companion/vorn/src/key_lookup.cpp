#include "key_lookup.h"

#include <cstring>

#include "fingerprint_cache.h"
#include "home_refresher.h"
#include "home_sync.h"
#include "library_state.h"
#include "locks.h"
#include "stack_wipe.h"
#include "store_session.h"
#include "vorn.h"

namespace vorn {
namespace {

// How long a decryption under an id above the highest waits for the
// background look: a look whose home answers takes milliseconds, and one
// that does not is not waited out.
constexpr std::int64_t kIdLookBoundMs = 2000;

// The status for an id that the ring in memory does not hold.
std::uint32_t MissingKey(std::uint32_t keyId) {
    return GivenOut(gState.ring, keyId) ? VORN_E_KEY_DROPPED : VORN_E_UNKNOWN_KEY;
}

}  // namespace

std::uint32_t LookUpKey(std::uint32_t keyId, unsigned char* key) {
    RefreshIfDue();
    bool askHome = false;
    {
        RingLock lock;
        if (!lock.Initialised()) return VORN_E_NOT_INITIALISED;
        const Key* found = FindKey(gState.ring, keyId);
        if (found != nullptr) {
            std::memcpy(key, found->bytes, VORN_KEY_BYTES);
            return VORN_OK;
        }
        // Ids only grow, so a missing lower id (a dropped key, or a forged
        // text) is refused without holding up every other caller on the files.
        if (keyId <= HighestKeyId(gState.ring)) return MissingKey(keyId);
        // Files that have not changed since they were read hold no newer key:
        // a flood of forged ids costs two stats each, not two reads under the lock.
        // A home is asked once per refresh interval, whatever the ids.
        askHome = IdCheckAllowed();
        if (FilesUnchanged() && !askHome) return VORN_E_UNKNOWN_KEY;
    }
    // A ring with a home leaves the files and the row to its background
    // look, and waits for it a bounded time: a home that hangs holds up the
    // look, never a decryption for longer than that.
    if (AwaitRefresherLook(askHome, kIdLookBoundMs)) {
        RingLock lock;
        if (!lock.Initialised()) return VORN_E_NOT_INITIALISED;
        const Key* found = FindKey(gState.ring, keyId);
        if (found == nullptr) return MissingKey(keyId);
        std::memcpy(key, found->bytes, VORN_KEY_BYTES);
        return VORN_OK;
    }
    // Another process may have rotated since we loaded: look at the files again.
    const companion::StoreStackWipe wipe;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    if (askHome && FindKey(gState.ring, keyId) == nullptr) RefreshFromHome();
    if (FindKey(gState.ring, keyId) == nullptr) {  // another thread may have loaded it meanwhile
        KeyRing loaded{};
        const std::uint32_t status = LoadLocked(LoadMode::kRestore, &loaded, nullptr);
        if (status != VORN_OK) return status;
        Adopt(&loaded);
    }
    const Key* found = FindKey(gState.ring, keyId);
    if (found == nullptr) return MissingKey(keyId);
    std::memcpy(key, found->bytes, VORN_KEY_BYTES);
    return VORN_OK;
}

}  // namespace vorn
