// The exported functions: each checks what it is given, takes its locks
// (locks.h, in their order) and hands the work to the file with that job.
//
// Lifecycle: PlimRegFuncEx, PlimInitializeEx, any getter or rotation from any
// thread, PlimFinalizeEx. The three lifecycle calls are not to overlap one
// another, but getters and rotations may run on many threads at any time,
// also while another thread initialises or finalises: they then answer
// VORN_E_NOT_INITIALISED.
//
// A call that reads, writes, seals or opens the key store starts with a
// StoreStackWipe: the key bytes that passed through the frames of its
// callees (OpenSSL's included) are zeroed before it returns to the host.
// The getters do so only on their slow paths (key_lookup.cpp,
// rotation_policy.cpp, home_sync.cpp); their fast path copies a key from
// key memory into the caller's buffer and leaves none on the stack.
#include <cstring>

#include "arguments.h"
#include "home_refresher.h"
#include "store/home_settings.h"
#include "home_sync.h"
#include "key_lookup.h"
#include "ring/key_ring.h"
#include "store/key_store.h"
#include "library_state.h"
#include "locks.h"
#include "custody/policy.h"
#include "ring_changes.h"
#include "rotation_policy.h"
#include "services.h"
#include "stack_wipe.h"
#include "store_rewrite.h"
#include "store_session.h"
#include "vorn.h"

using namespace vorn;
using companion::StoreStackWipe;

extern "C" {

uint32_t PlimRegFuncEx(const CallbackTable* table) {
    // Under both mutexes, so that no call reads the table while it changes.
    WorkLock work;
    // The work mutex comes before the ring mutex wherever this file takes both; the reverse order
    // in one place could deadlock with the others.
    RingLock lock;
    const uint32_t status = Register(table, lock.Initialised());
    if (status == VORN_E_BUSY) VORN_LOG(kLogError, "PlimRegFuncEx: another table cannot replace the one in use");
    return status;
}

uint32_t PlimRegServicesEx(const VornServices* services) {
    WorkLock work;
    RingLock lock;
    const uint32_t status = RegisterServices(services, lock.Initialised());
    if (status == VORN_E_BUSY) VORN_LOG(kLogError, "PlimRegServicesEx: another record cannot replace the one in use");
    return status;
}

uint32_t PlimInitializeEx(int32_t kind, const KeyStoreFiles* files, void* /*reservedA*/, void* /*reservedB*/) {
    const StoreStackWipe wipe;
    if (kind != QUELT_VORN_INIT_KIND_FILES || files == nullptr || files->keyStorePath == nullptr || files->keyStoreBackPath == nullptr) {
        return VORN_E_BAD_ARGUMENT;
    }
    if (!IsRegistered()) return VORN_E_NOT_REGISTERED;
    if (!OwnServicesGiven("PlimInitializeEx")) return VORN_E_NO_SERVICES;
    // Comes before the WorkLock of this call, and a failure returns before any lock is taken.
    uint32_t status = EnsureMutexes();
    if (status != VORN_OK) return status;
    WorkLock work;
    // A repeated call with the same paths gets VORN_OK and opens nothing; other paths are refused
    // and the open store stays as it is. No calls are counted, so a single PlimFinalizeEx closes
    // the store for everyone who initialised it.
    if (work.Initialised()) return SamePaths(*files) ? VORN_OK : VORN_E_ALREADY_INITIALISED;
    if (!PathsAreDistinct(*files)) return VORN_E_BAD_ARGUMENT;
    status = OpenStore(*files);
    if (status != VORN_OK) return status;
    // A ring with a home is looked at, and rotated by age, in the background.
    if (HasHome(gState.ring)) StartRefresher();
    // The short circuit makes this a chain: nothing happens unless a rotation is due, then the
    // refresher is asked, and only if it does not take the request does RotateByAge run here, on
    // the caller's thread and under the work mutex. The answer is VORN_OK whatever comes of it,
    // because the store is already open.
    if (RotationDue(gState.ring, Now()) && !AskRefresherToRotate()) RotateByAge("PlimInitializeEx");
    return VORN_OK;
}

uint32_t PlimFinalizeEx(void) {
    // Before the work mutex, which the background look may be waiting for.
    StopRefresher();
    WorkLock work;
    RingLock lock;
    if (!lock.Initialised()) return VORN_E_NOT_INITIALISED;
    // The flag falls and the ring is torn down under one hold of the ring mutex, so a getter finds
    // either the whole ring or no initialised store, not something in between.
    gState.initialised = false;
    TearDown();
    VORN_LOG(kLogInfo, "key store closed; keys wiped from memory");
    return VORN_OK;
}

uint32_t PlimCheckInitializedEx(void) {
    // The answer holds only for the moment of the lock: another thread may finalise right after,
    // so getters check again for themselves.
    RingLock lock;
    return lock.Initialised() ? VORN_OK : VORN_E_NOT_INITIALISED;
}

uint32_t PlimGetActiveKeyEx(uint32_t* keyId, unsigned char* key) {
    if (keyId == nullptr || key == nullptr) return VORN_E_BAD_ARGUMENT;
    // Both calls come before the ring mutex is taken, since a new ring is installed under that
    // same mutex. Moving them below the lock would have this thread wait for itself if they need
    // it.
    RefreshIfDue();
    RotateIfOverdue();
    RingLock lock;
    if (!lock.Initialised()) return VORN_E_NOT_INITIALISED;
    const Key* active = ActiveKey(gState.ring);
    if (active == nullptr) return VORN_E_NOT_INITIALISED;
    *keyId = active->id;
    // The id and the bytes are copied under one hold of the ring mutex, so they belong to the same
    // key even while another thread rotates. The caller's buffer must have room for
    // VORN_KEY_BYTES; on a failure neither output is written.
    std::memcpy(key, active->bytes, VORN_KEY_BYTES);
    return VORN_OK;
}

uint32_t PlimGetKeyEx(uint32_t keyId, unsigned char* key) {
    if (key == nullptr) return VORN_E_BAD_ARGUMENT;
    return LookUpKey(keyId, key);
}

uint32_t PlimGetKeyTwinEx(uint32_t keyId, uint32_t index, unsigned char* key) {
    if (key == nullptr) return VORN_E_BAD_ARGUMENT;
    // Asked only after the key itself was had: the ring in memory is current enough.
    RingLock lock;
    if (!lock.Initialised()) return VORN_E_NOT_INITIALISED;
    const Key* twin = FindTwin(gState.ring, keyId, index);
    // Null is the one sign of no match, so the answer does not tell whether the id or the index
    // was wrong.
    if (twin == nullptr) return VORN_E_UNKNOWN_KEY;
    std::memcpy(key, twin->bytes, VORN_KEY_BYTES);
    return VORN_OK;
}

uint32_t PlimGetKeyRingInfoEx(PlimKeyRingInfo* info) {
    const StoreStackWipe wipe;
    if (info == nullptr) return VORN_E_BAD_ARGUMENT;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    bool copiesMatch = false;
    // Brings the ring in memory up to the files before it is described. What follows reads
    // gState.ring under the work mutex alone, which is enough against OpenStore and Adopt, as they
    // replace the ring under that mutex too. A failed read leaves info untouched.
    const uint32_t status = ReadAgain(&copiesMatch);
    if (status != VORN_OK) return status;
    const Key* active = ActiveKey(gState.ring);
    if (active == nullptr) return VORN_E_NOT_INITIALISED;
    info->keyCount = gState.ring.count;
    info->activeKeyId = active->id;
    info->activeCreated = active->created;
    info->generation = gState.ring.generation;
    info->backupMatches = copiesMatch ? 1 : 0;
    return VORN_OK;
}

uint32_t PlimRotateKeyEx(uint32_t* newKeyId) {
    const StoreStackWipe wipe;
    if (newKeyId == nullptr) return VORN_E_BAD_ARGUMENT;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    const uint32_t status = Writable("PlimRotateKeyEx", "rotated");
    return status != VORN_OK ? status : RotateKey(newKeyId);
}

uint32_t PlimCreateStoreEx(const KeyStoreFiles* files, const char* custody) {
    const StoreStackWipe wipe;
    if (files == nullptr || files->keyStorePath == nullptr || files->keyStoreBackPath == nullptr) {
        return VORN_E_BAD_ARGUMENT;
    }
    if (!IsRegistered()) return VORN_E_NOT_REGISTERED;
    if (!OwnServicesGiven("PlimCreateStoreEx")) return VORN_E_NO_SERVICES;
    uint32_t status = EnsureMutexes();
    if (status != VORN_OK) return status;
    WorkLock work;
    // CreateStoreAt borrows gState for its paths and tears it down at the end, which would take an
    // open ring with it; hence the refusal.
    if (work.Initialised()) return VORN_E_ALREADY_INITIALISED;
    if (!PathsAreDistinct(*files)) return VORN_E_BAD_ARGUMENT;
    char text[kMaxCustodyText + 1];
    // The custody text is checked and copied before CreateStoreAt runs, so a text that is refused
    // leaves no new file behind.
    status = TakeCustody(custody, text);
    return status != VORN_OK ? status : CreateStoreAt(*files, text);
}

uint32_t PlimSetCreationCustodyEx(const char* custody) {
    char text[kMaxCustodyText + 1] = "";
    // A null custody skips the check and stores the initial text. Every refusal by TakeCustody
    // becomes VORN_E_BAD_ARGUMENT here, while PlimCreateStoreEx and PlimRewrapEx pass its own
    // status on.
    if (custody != nullptr && TakeCustody(custody, text) != VORN_OK) return VORN_E_BAD_ARGUMENT;
    WorkLock work;
    // Copies the whole array, not just up to the NUL, so no tail of a longer earlier text remains.
    // OpenStore uses the value at its next load; a store already open is not changed by it.
    std::memcpy(gCreationCustody, text, sizeof text);
    return VORN_OK;
}

uint32_t PlimSetStoreLockWaitEx(int64_t milliseconds, PlimStoreLockWaitNotice notice, void* context) {
    // The limit is what 32 bits hold: 4294967295 passes and 4294967296 is refused. Negative values
    // go through to SetStoreLockWait, which has to give them their meaning.
    if (milliseconds > static_cast<int64_t>(UINT32_MAX)) return VORN_E_BAD_ARGUMENT;
    WorkLock work;
    SetStoreLockWait(milliseconds, notice, context);
    return VORN_OK;
}

uint32_t PlimRewrapEx(const char* custody) {
    const StoreStackWipe wipe;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    uint32_t status = Writable("PlimRewrapEx", "rewrapped");
    if (status != VORN_OK) return status;
    char text[kMaxCustodyText + 1];
    status = TakeCustody(custody, text);
    if (status != VORN_OK) return status;
    // Only the combination is refused: a ring without a home goes on to Rewrap with an empty text,
    // and a ring with a home goes on with any text that TakeCustody accepted.
    if (text[0] == '\0' && HasHome(gState.ring)) {
        VORN_LOG(kLogError, "PlimRewrapEx: a key store with a home stays sealed (its row would hold the keys in the "
                            "clear); not rewrapped");
        return VORN_E_HOME_NEEDS_CUSTODY;
    }
    return Rewrap(text);
}

uint32_t PlimSetCreationHomeEx(const char* home, const char* ringName) {
    // There is no check for an open store, so this may be called before PlimInitializeEx; judging
    // the two texts is left to SetCreationHome.
    WorkLock work;
    return SetCreationHome(home, ringName);
}

uint32_t PlimGetHomeEx(PlimHomeInfo* info) {
    if (info == nullptr) return VORN_E_BAD_ARGUMENT;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    DescribeHomeState(info);
    return VORN_OK;
}

uint32_t PlimGetRingIdEx(unsigned char id[VORN_RING_ID_BYTES]) {
    if (id == nullptr) return VORN_E_BAD_ARGUMENT;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    // The public header and the ring each have their own constant; if they drift apart the build
    // stops, instead of the copy below overrunning or part-filling the caller's array.
    static_assert(VORN_RING_ID_BYTES == kRingIdBytes, "one ring id");
    std::memcpy(id, gState.ring.ringId, kRingIdBytes);
    return VORN_OK;
}

uint32_t PlimHomePushEx(uint32_t* what) {
    const StoreStackWipe wipe;
    uint32_t done = VORN_HOME_PUSH_NOTHING;
    // Set before the first check that can fail, so that every early return leaves a defined value.
    // The pointer is optional.
    if (what != nullptr) *what = done;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    if (!HasHome(gState.ring)) {
        VORN_LOG(kLogError, "PlimHomePushEx: the key store has no home");
        return VORN_E_BAD_ARGUMENT;
    }
    uint32_t status = Writable("PlimHomePushEx", "pushed");
    if (status != VORN_OK) return status;
    status = PushToHome(&done);
    // Written on failure as well, so the caller learns what PushToHome had reported by then; it
    // stays VORN_HOME_PUSH_NOTHING unless that call changed it.
    if (what != nullptr) *what = done;
    return status;
}

uint32_t PlimHomePullEx(void) {
    const StoreStackWipe wipe;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    // Asked before Writable, so a store with no home gets VORN_E_BAD_ARGUMENT even in a process
    // that may only read.
    if (!HasHome(gState.ring)) {
        VORN_LOG(kLogError, "PlimHomePullEx: the key store has no home");
        return VORN_E_BAD_ARGUMENT;
    }
    const uint32_t status = Writable("PlimHomePullEx", "pulled");
    return status != VORN_OK ? status : PullFromHome();
}

uint32_t PlimGetCustodyEx(char* out, uint32_t size) {
    if (out == nullptr) return VORN_E_BAD_ARGUMENT;
    WorkLock work;
    RingLock lock;
    if (lock.Initialised()) return CopyText(IsSealed(gState.ring) ? gState.ring.custody : "none", out, size);
    // With no store open, the custody noted by the last failed OpenStore is given, so a host can
    // learn which custody that store wanted. VORN_E_NOT_INITIALISED is left for when no such text
    // was noted.
    if (gFailedCustody[0] == '\0') return VORN_E_NOT_INITIALISED;
    return CopyText(gFailedCustody, out, size);
}

uint32_t PlimGetCustodyKeyEx(unsigned char fingerprint[VORN_CUSTODY_FINGERPRINT_BYTES], uint32_t* known) {
    if (fingerprint == nullptr || known == nullptr) return VORN_E_BAD_ARGUMENT;
    *known = 0;
    const StoreStackWipe wipe;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    static_assert(VORN_CUSTODY_FINGERPRINT_BYTES == kCustodyFingerprintBytes, "one fingerprint");
    CustodyIdentity identity{};
    const uint32_t status = IdentifyCustody(gState.ring.custody, &identity);
    if (status != VORN_OK) return status;
    // A custody without a known fingerprint is no error: the call gives VORN_OK with known at 0
    // and leaves the fingerprint buffer as it was. Callers must look at known before they use the
    // bytes.
    if (identity.known) std::memcpy(fingerprint, identity.fingerprint, kCustodyFingerprintBytes);
    *known = identity.known ? 1 : 0;
    return VORN_OK;
}

uint32_t PlimGetCustodyPolicyEx(char* out, uint32_t size) {
    if (out == nullptr || size == 0) return VORN_E_BAD_ARGUMENT;
    CustodyPolicy policy;
    const uint32_t status = LoadPolicy(&policy);
    if (status != VORN_OK) return status;
    // Holds the sources, four values of kMaxPolicyValue and 64 characters more. If DescribePolicy
    // comes to write more than that, this sum has to grow with it.
    char text[sizeof policy.sources + 4 * kMaxPolicyValue + 64];
    DescribePolicy(policy, text, sizeof text);
    return CopyText(text, out, size);
}

uint32_t PlimListKeysEx(PlimKeyInfo* keys, uint32_t capacity, uint32_t* count) {
    const StoreStackWipe wipe;
    if (count == nullptr || (keys == nullptr && capacity > 0)) return VORN_E_BAD_ARGUMENT;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    const uint32_t status = ReadAgain(nullptr);
    if (status != VORN_OK) return status;
    *count = gState.ring.count;
    // The count is already written, so a caller can ask for the size first: with 3 keys and
    // capacity 0 it gets VORN_E_BAD_ARGUMENT and a count of 3, then calls again with room for 3.
    // The ring may grow in between, so the second call can be refused too.
    if (capacity < gState.ring.count) return VORN_E_BAD_ARGUMENT;
    DescribeKeys(gState.ring, keys);
    return VORN_OK;
}

uint32_t PlimGetRotationPeriodEx(int64_t* seconds) {
    if (seconds == nullptr) return VORN_E_BAD_ARGUMENT;
    // Answers from the ring in memory without reading the files, so the ring mutex is enough.
    RingLock lock;
    if (!lock.Initialised()) return VORN_E_NOT_INITIALISED;
    *seconds = gState.ring.rotationPeriod;
    return VORN_OK;
}

uint32_t PlimSetRotationPeriodEx(int64_t seconds) {
    const StoreStackWipe wipe;
    // Zero passes this check and goes on to SetRotationPeriod; only negative periods are refused
    // here.
    if (seconds < 0) return VORN_E_BAD_ARGUMENT;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    const uint32_t status = Writable("PlimSetRotationPeriodEx", "changed");
    return status != VORN_OK ? status : SetRotationPeriod(seconds);
}

uint32_t PlimDropKeysEx(const uint32_t* ids, uint32_t count, uint32_t* dropped) {
    const StoreStackWipe wipe;
    if (ids == nullptr && count > 0) return VORN_E_BAD_ARGUMENT;
    if (dropped != nullptr) *dropped = 0;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    uint32_t status = Writable("PlimDropKeysEx", "dropped");
    // An empty list gets VORN_OK with dropped at 0, but only after Writable has agreed, so a store
    // that may not be written is reported even when there is nothing to drop.
    if (status != VORN_OK || count == 0) return status;
    uint32_t removed = 0;
    status = DropKeys(ids, count, &removed);
    // On a failure dropped keeps its 0, whatever DropKeys had counted in removed.
    if (status == VORN_OK && dropped != nullptr) *dropped = removed;
    return status;
}

uint32_t PlimGetRestoredCopiesEx(uint32_t* count) {
    if (count == nullptr) return VORN_E_BAD_ARGUMENT;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    *count = RestoredCopies() - gState.restoredBefore;
    return VORN_OK;
}

}  // extern "C"
