#include "rotation_policy.h"

#include <atomic>
#include <cstdint>

#include "home_refresher.h"
#include "library_state.h"
#include "locks.h"
#include "ring_changes.h"
#include "services.h"
#include "stack_wipe.h"
#include "store_rewrite.h"

namespace vorn {
namespace {

// When the ring in memory needs its rotation by age (INT64_MAX for never),
// and the earliest time an encryption may look again, so that an overdue key
// costs an encryption one clock read and not a file read, but for once a minute.
constexpr std::int64_t kDueCheckInterval = 60;
std::atomic<std::int64_t> gRotationDueAt{INT64_MAX};
std::atomic<std::int64_t> gNextDueCheck{0};

}  // namespace

void NoteRotationDue(const KeyRing& ring) {
    gRotationDueAt.store(RotationDueAt(ring), std::memory_order_relaxed);
}

void ForgetRotationDue() {
    gRotationDueAt.store(INT64_MAX, std::memory_order_relaxed);
    gNextDueCheck.store(0, std::memory_order_relaxed);
}

void RotateByAge(const char* when) {
    if (gState.readOnly) {
        VORN_LOG(kLogWarning, "%s: the active key is older than the rotation period, but the key store is used "
                              "read-only here; it stays in use", when);
        return;
    }
    const std::uint32_t status = RewriteStore(
        when, "rotated by age",
        [](KeyRing* current, KeyRing* next) {
            return RotationDue(*current, Now()) ? MakeRotatedRing(*current, next) : VORN_OK;
        },
        [](const KeyRing& next) { LogRotated("key rotated by age", next); });
    if (status != VORN_OK) {
        VORN_LOG(kLogError, "%s: the active key is older than the rotation period and could not be replaced "
                            "(status 0x%X); it stays in use", when, status);
    }
}

void RotateIfOverdue() {
    const std::int64_t dueAt = gRotationDueAt.load(std::memory_order_relaxed);
    if (dueAt == INT64_MAX) return;
    const std::int64_t now = Now();
    if (now < dueAt) return;
    std::int64_t nextCheck = gNextDueCheck.load(std::memory_order_relaxed);
    if (now < nextCheck ||
        !gNextDueCheck.compare_exchange_strong(nextCheck, now + kDueCheckInterval, std::memory_order_relaxed)) {
        return;
    }
    // A ring with a home rotates at its background look: the row's write
    // waits on the network, and the encryption goes on under the current key.
    if (AskRefresherToRotate()) return;
    const companion::StoreStackWipe wipe;
    WorkLock work;
    if (!work.Initialised() || !RotationDue(gState.ring, now)) return;
    RotateByAge("PlimGetActiveKeyEx");
}

}  // namespace vorn
