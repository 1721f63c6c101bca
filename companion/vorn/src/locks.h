// vorn's three locks and the scoped holders that take them. Always taken in
// this order:
//  1. the work mutex, a thread mutex: one thread of the process at a time
//     does file work or a lifecycle call;
//  2. the store lock: the process mutex, then the lock file beside the
//     primary copy, which every process that uses the store meets on;
//  3. the ring mutex, a thread mutex around the ring, held only for moments,
//     so that encryptions never wait for a disk while another thread rotates.
// The ring and the state record change only under both thread mutexes, so
// either one is enough to read them.
#ifndef VORN_LOCKS_H
#define VORN_LOCKS_H

#include <cstdint>

namespace vorn {

struct ThreadMutex;

// VORN_OK once both thread mutexes exist; only lifecycle calls make them.
std::uint32_t EnsureMutexes();

// Holds one of the thread mutexes for a scope. Holds nothing when no
// initialisation ever made it, and then nothing is initialised either.
class ScopedMutex {
public:
    ~ScopedMutex();
    ScopedMutex(const ScopedMutex&) = delete;
    ScopedMutex& operator=(const ScopedMutex&) = delete;

    // Whether the key store is open, seen under the mutex.
    bool Initialised() const;

protected:
    explicit ScopedMutex(const ThreadMutex* mutex);

private:
    const ThreadMutex* mutex_;
};

struct RingLock : ScopedMutex {
    RingLock();
};
struct WorkLock : ScopedMutex {
    WorkLock();
};

// Excludes every process that uses the key store for one scope: the process
// mutex, then the store lock beneath it. A store read without a lock is
// usable for reading all the same, since copies are only replaced whole.
// Another process's hold on the store lock is waited out within the bound
// that SetStoreLockWait set, if any.
class StoreLock {
public:
    StoreLock();
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    bool Usable() const;
    // Why it is not usable: VORN_E_LOCK_TIMEOUT when the wait ran out, else VORN_E_LOCK.
    std::uint32_t Refusal() const { return refusal_; }

    // Gives both back before the scope ends, so that a write waiting on its
    // home holds nothing of the machine's meanwhile; Retake takes them again
    // as the constructor does, and tells whether the store lock is usable.
    void Release();
    bool Retake();

private:
    void Enter();

    bool entered_;
    bool held_;
    std::uint32_t refusal_;
};

// The bound of PlimSetStoreLockWaitEx (negative: none) and whom to tell after
// a second of waiting; under the work mutex.
void SetStoreLockWait(std::int64_t milliseconds, void (*notice)(const char*, std::int64_t, std::uint32_t, void*),
                      void* context);

// Makes the process mutex and the store lock. A folder that the process may
// only read gives no lock file: the store is then used read-only, which is
// safe without a lock because writers replace copies whole.
std::uint32_t MakeStoreLocks();

// Gives back the store lock and the process mutex; under both thread mutexes.
void DropStoreLocks();

}  // namespace vorn

#endif
