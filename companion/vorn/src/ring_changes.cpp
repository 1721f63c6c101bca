/*
 * Makes each change to the key store by handing RewriteStore two callbacks: one builds the next
 * ring from the current one, the other reports the ring that resulted. Checks that need only the
 * arguments run before RewriteStore; those that depend on what the ring holds run inside the
 * building callback, whose status other than VORN_OK refuses the change. The callbacks capture the
 * caller's arguments and out parameters, so these must stay valid until RewriteStore returns.
 */
#include "ring_changes.h"

#include <algorithm>
#include <cstring>

#include "custody/custody.h"
#include "custody/policy.h"
#include "services.h"
#include "store_rewrite.h"
#include "vorn.h"

namespace vorn {
namespace {

// The ids to drop, sorted, in memory from Allocate; null for none or no memory.
std::uint32_t* SortedIds(const std::uint32_t* ids, std::uint32_t count) {
    auto* sorted = static_cast<std::uint32_t*>(Allocate(sizeof(std::uint32_t) * count));
    if (sorted == nullptr) return nullptr;
    std::memcpy(sorted, ids, sizeof(std::uint32_t) * count);
    // Duplicates stay in: 7, 3, 7 becomes 3, 7, 7, and count still holds for the sorted copy.
    std::sort(sorted, sorted + count);
    return sorted;
}

// Why the ids cannot be dropped from ring, or VORN_OK.
std::uint32_t DropRefused(const KeyRing& ring, const std::uint32_t* sorted, std::uint32_t count) {
    // Every id is checked before anything is built, so one bad id refuses the whole request.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t id = sorted[i];
        const Key* key = FindKey(ring, id);
        // An id that is gone but was once given out passes, so dropping the same key again is no
        // error.
        if (key == nullptr && !GivenOut(ring, id)) {
            VORN_LOG(kLogError, "PlimDropKeysEx: key %u was never in the ring; nothing dropped", id);
            return VORN_E_UNKNOWN_KEY;
        }
        if (key != nullptr && key->state == kKeyActive) {
            VORN_LOG(kLogError, "PlimDropKeysEx: key %u is the active key; nothing dropped", id);
            return VORN_E_ACTIVE_KEY;
        }
    }
    return VORN_OK;
}

}  // namespace

// next must have an active key, since its id and creation time are read straight from it.
void LogRotated(const char* what, const KeyRing& next) {
    const Key* active = ActiveKey(next);
    char created[32];
    FormatLocalTime(active->created, created, sizeof created);
    VORN_LOG(kLogInfo, "%s: key %u active, created %s, generation %llu", what, active->id, created,
             static_cast<unsigned long long>(next.generation));
}

// The id is handed out in the reporting callback, not while the ring is built, so a rotation that
// fails to build gives the caller no id.
std::uint32_t RotateKey(std::uint32_t* newKeyId) {
    return RewriteStore(
        "PlimRotateKeyEx", "rotated", [](KeyRing* current, KeyRing* next) { return MakeRotatedRing(*current, next); },
        [newKeyId](const KeyRing& next) {
            *newKeyId = ActiveKey(next)->id;
            LogRotated("key rotated", next);
        });
}

std::uint32_t Rewrap(const char* custody) {
    CustodyPolicy policy;
    std::uint32_t status = LoadPolicy(&policy);
    if (status != VORN_OK) return status;
    // The policy comes before PrepareCustody, so a custody it forbids is not even prepared.
    if (!PolicyAllows(policy, custody, "PlimRewrapEx")) return VORN_E_CUSTODY_POLICY;
    // Empty text means no custody and leaves nothing to prepare; status is then still VORN_OK from
    // LoadPolicy.
    if (custody[0] != '\0') status = PrepareCustody(custody);
    if (status != VORN_OK) return status;
    return RewriteStore(
        "PlimRewrapEx", "rewrapped",
        [custody](KeyRing* current, KeyRing* next) {
            // Whatever the reason for the failure, the caller gets VORN_E_STORE_DAMAGED.
            if (MakeNextGeneration(current, next) != VORN_OK) {
                VORN_LOG(kLogError, "PlimRewrapEx: the key store on disk cannot take a newer generation; not rewrapped");
                return VORN_E_STORE_DAMAGED;
            }
            // The same keys, one generation on, sealed under a fresh ring key of the new custody.
            std::memcpy(next->custody, custody, std::strlen(custody) + 1);
            return VORN_OK;
        },
        [](const KeyRing& next) {
            VORN_LOG(kLogInfo, "key store moved to custody %s, generation %llu",
                     IsSealed(next) ? next.custody : "none", static_cast<unsigned long long>(next.generation));
        },
        custody);
}

std::uint32_t SetRotationPeriod(std::int64_t seconds) {
    return RewriteStore(
        "PlimSetRotationPeriodEx", "changed",
        [seconds](KeyRing* current, KeyRing* next) {
            // next stays unfilled here and the generation does not move.
            if (current->rotationPeriod == seconds) return VORN_OK;  // nothing to write
            const std::uint32_t made = MakeNextGeneration(current, next);
            // The period goes in only once next has been made from current.
            if (made == VORN_OK) next->rotationPeriod = seconds;
            return made;
        },
        [seconds](const KeyRing& next) {
            if (seconds == 0) {
                VORN_LOG(kLogInfo, "rotation period removed, generation %llu",
                         static_cast<unsigned long long>(next.generation));
            } else {
                VORN_LOG(kLogInfo, "rotation period set to %lld s, generation %llu", static_cast<long long>(seconds),
                         static_cast<unsigned long long>(next.generation));
            }
        });
}

std::uint32_t DropKeys(const std::uint32_t* ids, std::uint32_t count, std::uint32_t* removed) {
    // This function owns the copy; both the check and MakeRingWithout read it, so it must outlive
    // RewriteStore.
    std::uint32_t* sorted = SortedIds(ids, count);
    if (sorted == nullptr) return VORN_E_NO_MEMORY;
    const std::uint32_t status = RewriteStore(
        "PlimDropKeysEx", "dropped",
        [sorted, count, removed](KeyRing* current, KeyRing* next) {
            // The check runs on the very ring the keys are taken from, so its answer cannot be out
            // of date.
            const std::uint32_t refused = DropRefused(*current, sorted, count);
            return refused != VORN_OK ? refused : MakeRingWithout(*current, sorted, count, next, removed);
        },
        [removed](const KeyRing& next) {
            // *removed can be below count: with five keys held, dropping 2 and 3 when 2 went
            // earlier logs 1 dropped and 4 left.
            VORN_LOG(kLogInfo, "%u keys dropped and their bytes destroyed; texts under them can no longer be "
                               "decrypted; %u keys left, generation %llu",
                     *removed, next.count, static_cast<unsigned long long>(next.generation));
        });
    // Reached whatever the status; the size must match the allocation because Release wipes that
    // many bytes.
    Release(sorted, sizeof(std::uint32_t) * count);
    return status;
}

}  // namespace vorn
