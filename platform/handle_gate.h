// One holder at a time among the threads that share one handle of a lock
// between processes (platform/handle_gate.cpp). flock and LockFileEx keep
// other handles out, but let every thread of the holding handle through: the
// gate keeps those threads apart too. Enter takes the gate before the
// system's lock is taken; Leave gives the system's lock back before the gate
// opens, so that the next thread on the handle finds both free.
#ifndef QUELT_PLATFORM_HANDLE_GATE_H
#define QUELT_PLATFORM_HANDLE_GATE_H

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quelt {

// Who may give back what one thread entered.
enum class GateLeaver {
    kAnyThread,       // a semaphore of count one: the process mutex
    kEnteringThread,  // a lock owned by its thread: the store lock
};

class HandleGate {
public:
    explicit HandleGate(GateLeaver leaver) noexcept : leaver_(leaver) {}
    HandleGate(const HandleGate&) = delete;
    HandleGate& operator=(const HandleGate&) = delete;

    // Waits, as long as it takes, until the gate is free, and takes it for
    // the calling thread.
    void Enter() noexcept;

    // Opens the gate after an Enter whose system lock could not be taken:
    // nothing was held, so nothing is given back.
    void Abandon() noexcept;

    // When the gate is held and the caller may leave it (any thread, or only
    // the one that entered), calls giveBack with the gate still closed and
    // then opens it; true then. Otherwise changes nothing and gives false, so
    // that a leave without an enter never gives back another holder's lock.
    template <typename GiveBack>
    bool Leave(GiveBack giveBack) noexcept {
        std::lock_guard<std::mutex> lock(guard_);
        if (!held_ || (leaver_ == GateLeaver::kEnteringThread && owner_ != std::this_thread::get_id())) {
            return false;
        }
        giveBack();
        Open();
        return true;
    }

private:
    // With guard_ held.
    void Open() noexcept;

    const GateLeaver leaver_;
    std::mutex guard_;
    std::condition_variable released_;
    bool held_ = false;
    std::thread::id owner_;
};

}  // namespace quelt

#endif
