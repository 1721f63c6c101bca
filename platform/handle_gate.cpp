/*
 * Threads wait on released_ until held_ clears; guard_ covers held_ and owner_.
 */
#include "platform/handle_gate.h"

namespace quelt {

void HandleGate::Enter() noexcept {
    std::unique_lock<std::mutex> lock(guard_);
    released_.wait(lock, [this] { return !held_; });
    held_ = true;
    owner_ = std::this_thread::get_id();
}

void HandleGate::Abandon() noexcept {
    std::lock_guard<std::mutex> lock(guard_);
    Open();
}

void HandleGate::Open() noexcept {
    held_ = false;
    // One wake-up is enough, since only one waiter can enter.
    released_.notify_one();
}

}  // namespace quelt
