// A bounded wait for a lock that the system can only try, not wait for with
// a timeout (flock, LockFileEx): attempts at intervals that double from 5 ms
// to 50 ms until one holds, one fails, or the bound runs out.
#ifndef QUELT_CALLBACKS_LOCK_RETRY_H
#define QUELT_CALLBACKS_LOCK_RETRY_H

#include <cstdint>

namespace quelt {

enum class Attempt { kHeld, kBusy, kFailed };

// 1 once attempt() holds the lock, 0 once it fails, 2 when the lock was still
// busy after milliseconds. nowMs() reads a monotonic clock in ms, sleepMs(n)
// pauses n ms.
template <typename Try, typename Now, typename Pause>
std::int32_t RetryWithin(std::uint32_t milliseconds, Try attempt, Now nowMs, Pause sleepMs) {
    const std::uint64_t deadline = nowMs() + milliseconds;
    std::uint64_t pause = 5;
    for (;;) {
        const Attempt tried = attempt();
        if (tried == Attempt::kHeld) return 1;
        if (tried == Attempt::kFailed) return 0;
        const std::uint64_t now = nowMs();
        if (now >= deadline) return 2;
        sleepMs(pause < deadline - now ? pause : deadline - now);
        if (pause < 50) pause *= 2;
    }
}

}  // namespace quelt

#endif
