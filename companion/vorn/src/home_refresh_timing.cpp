// When the ring's home is asked next: once per refresh interval, and an id
// above the highest at most as often (home_sync_shared.h).

#include "home_sync_shared.h"

#include <climits>

#include "home/row_open.h"
#include "home_refresher.h"
#include "home_sync.h"
#include "locks.h"
#include "services.h"
#include "stack_wipe.h"

namespace vorn {

// INT64_MAX means that nothing is scheduled: the checks below then return at once, until
// NoteHomeOpened stores a real time.
std::atomic<std::int64_t> gNextRefresh{INT64_MAX};
std::atomic<std::int64_t> gNextIdCheck{INT64_MAX};
std::atomic<std::int64_t> gRefreshSeconds{kDefaultRefreshSeconds};

// The exchange lets one of several threads that saw the same due time go on: with next 1000, now
// 1005 and an interval of 60, it stores 1065 and the others return. The winner wakes the
// refresher, or looks inline under the work mutex if none runs.
void RefreshIfDue() {
    std::int64_t next = gNextRefresh.load(std::memory_order_relaxed);
    if (next == INT64_MAX) return;
    const std::int64_t now = Now();
    if (now < next || !gNextRefresh.compare_exchange_strong(
                          next, now + gRefreshSeconds.load(std::memory_order_relaxed), std::memory_order_relaxed)) {
        return;
    }
    if (WakeRefresher()) return;
    const companion::StoreStackWipe wipe;
    WorkLock work;
    if (work.Initialised()) LookAtHome();
}

// True uses up the interval's one check, so a caller should ask only when it will act on it.
bool IdCheckAllowed() {
    std::int64_t next = gNextIdCheck.load(std::memory_order_relaxed);
    if (next == INT64_MAX) return false;
    const std::int64_t now = Now();
    return now >= next && gNextIdCheck.compare_exchange_strong(
                              next, now + gRefreshSeconds.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

std::int64_t NextLookAt() { return gNextRefresh.load(std::memory_order_relaxed); }

void PutOffNextLook(std::int64_t seconds) {
    // Keeps an unscheduled look unscheduled.
    if (gNextRefresh.load(std::memory_order_relaxed) == INT64_MAX) return;
    gNextRefresh.store(Now() + seconds, std::memory_order_relaxed);
}

std::int64_t RefreshSeconds() { return gRefreshSeconds.load(std::memory_order_relaxed); }

void NoteHomeOpened(const KeyRing& ring) {
    if (!HasHome(ring)) return;
    gRefreshSeconds.store(NameOf(ring).refreshSeconds, std::memory_order_relaxed);
    // Zero lets the first id check through at once, while the row's next look is a full interval
    // away.
    gNextIdCheck.store(0, std::memory_order_relaxed);
    gNextRefresh.store(Now() + NameOf(ring).refreshSeconds, std::memory_order_relaxed);
}

}  // namespace vorn
