/*
 * Makes vorn's locks and takes them in scopes. The two thread mutexes are made once, published
 * through atomic pointers and entered by the scoped holders; the process mutex and the file lock
 * live in gState between MakeStoreLocks and DropStoreLocks, and a StoreLock may exist only in that
 * span. StoreLock enters the process mutex first, then the file lock, with or without a bound on
 * the wait, and keeps the outcome in refusal_ for its caller.
 */
#include "locks.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "library_state.h"
#include "services.h"
#include "vorn.h"

namespace vorn {

// A thread mutex with the two slots of the table it was made through. The
// first initialisation makes both and nothing ever drops them: a getter may
// be waiting on one while another thread finalises, so they have to outlive
// every finalisation. Each is published once, after its fields are filled.
struct ThreadMutex {
    void* handle;
    void (*enter)(void*);
    void (*leave)(void*);
};

namespace {

ThreadMutex gRingMutexStorage;
ThreadMutex gWorkMutexStorage;
std::atomic<const ThreadMutex*> gRingMutex{nullptr};
std::atomic<const ThreadMutex*> gWorkMutex{nullptr};

std::uint32_t EnsureMutex(ThreadMutex* storage, std::atomic<const ThreadMutex*>* published) {
    // A mutex already published stays in use with the slots stored beside it, even if a later
    // initialisation brings another table.
    if (published->load(std::memory_order_acquire) != nullptr) return VORN_OK;
    const CallbackTable& services = Services();
    void* handle = nullptr;
    if (services.makeThreadMutex(&handle) != 1) {
        VORN_LOG(kLogError, "PlimInitializeEx: a thread mutex could not be made");
        return VORN_E_LOCK;
    }
    *storage = ThreadMutex{handle, services.enterThreadMutex, services.leaveThreadMutex};
    // Pairs with the acquire loads in RingLock and WorkLock: a thread that sees the pointer also
    // sees the handle and both slots filled.
    published->store(storage, std::memory_order_release);
    return VORN_OK;
}

}  // namespace

// If the second mutex fails, the first stays published, and the next call makes just the missing
// one.
std::uint32_t EnsureMutexes() {
    const std::uint32_t status = EnsureMutex(&gWorkMutexStorage, &gWorkMutex);
    return status != VORN_OK ? status : EnsureMutex(&gRingMutexStorage, &gRingMutex);
}

ScopedMutex::ScopedMutex(const ThreadMutex* mutex) : mutex_(mutex) {
    if (mutex_ != nullptr) mutex_->enter(mutex_->handle);
}

ScopedMutex::~ScopedMutex() {
    if (mutex_ != nullptr) mutex_->leave(mutex_->handle);
}

// The mutex is tested first, so gState is not read without holding it.
bool ScopedMutex::Initialised() const { return mutex_ != nullptr && gState.initialised; }

// The pointer is loaded once and kept, so the destructor leaves exactly what the constructor
// entered. A holder built before the mutex was published enters nothing and leaves nothing.
RingLock::RingLock() : ScopedMutex(gRingMutex.load(std::memory_order_acquire)) {}
WorkLock::WorkLock() : ScopedMutex(gWorkMutex.load(std::memory_order_acquire)) {}

namespace {

struct StoreLockWait {
    std::int64_t milliseconds = -1;
    void (*notice)(const char*, std::int64_t, std::uint32_t, void*) = nullptr;
    void* context = nullptr;
};
StoreLockWait gStoreLockWait;

// A second of waiting before the host hears of it: a store lock is held for
// milliseconds, so a wait that long is for a process that holds it longer.
constexpr std::uint32_t kNoticeAfterMs = 1000;

void DescribeHolder(std::int64_t holder, char* out, std::size_t size) {
    if (holder > 0)
        std::snprintf(out, size, "process %lld", static_cast<long long>(holder));
    else
        std::snprintf(out, size, "another process");
}

// Splits the wait so that the host can be told midway. A bound of 5000 waits 1000 ms, logs and
// calls the notice, then waits the other 4000; a bound of 400 waits once and gives no notice. The
// lock service answers 1 for taken and 2 for a wait that ran out; anything else is a failure and
// ends as VORN_E_LOCK.
std::uint32_t EnterBounded(std::uint32_t bound) {
    const VornServices& services = OwnServices();
    std::int64_t holder = 0;
    const std::uint32_t first = bound < kNoticeAfterMs ? bound : kNoticeAfterMs;
    std::int32_t got = services.enterFileLockWithin(gState.storeLock, first, &holder);
    char who[48];
    if (got == 2 && bound > first) {
        DescribeHolder(holder, who, sizeof who);
        VORN_LOG(kLogWarning, "the store lock %s is held by %s; waiting up to %u ms for it", gState.lockPath, who,
                 static_cast<unsigned>(bound));
        if (gStoreLockWait.notice != nullptr)
            gStoreLockWait.notice(gState.lockPath, holder, bound, gStoreLockWait.context);
        got = services.enterFileLockWithin(gState.storeLock, bound - first, &holder);
    }
    if (got == 1) return VORN_OK;
    if (got != 2) return VORN_E_LOCK;
    DescribeHolder(holder, who, sizeof who);
    VORN_LOG(kLogError, "the store lock %s was still held by %s after %u ms; the key store is left alone",
             gState.lockPath, who, static_cast<unsigned>(bound));
    return VORN_E_LOCK_TIMEOUT;
}

}  // namespace

void SetStoreLockWait(std::int64_t milliseconds, void (*notice)(const char*, std::int64_t, std::uint32_t, void*),
                      void* context) {
    gStoreLockWait = StoreLockWait{milliseconds < 0 ? -1 : milliseconds, notice, context};
}

StoreLock::StoreLock() : entered_(false), held_(false), refusal_(VORN_E_LOCK) { Enter(); }

// The process mutex stays entered even when the file lock is refused, and entered_ records that
// for Release. With no store lock the function returns early: refusal_ still says VORN_E_LOCK, yet
// Usable is true, so callers must ask Usable before they read Refusal.
void StoreLock::Enter() {
    Services().enterProcessMutex(gState.processMutex);
    entered_ = true;
    held_ = false;
    refusal_ = VORN_E_LOCK;
    if (gState.storeLock == nullptr) return;
    const VornServices& services = OwnServices();
    if (gStoreLockWait.milliseconds < 0 || services.enterFileLockWithin == nullptr)
        refusal_ = services.enterFileLock(gState.storeLock) == 1 ? VORN_OK : VORN_E_LOCK;
    else
        refusal_ = EnterBounded(static_cast<std::uint32_t>(gStoreLockWait.milliseconds));
    held_ = refusal_ == VORN_OK;
    // A timeout is not logged here because EnterBounded has already named the holder.
    if (refusal_ == VORN_E_LOCK) {
        VORN_LOG(kLogError, "the store lock %s could not be taken; the key store is left alone", gState.lockPath);
    }
}

// Leaves the locks in the reverse order of Enter. Clearing both flags makes the destructor do
// nothing after an explicit Release.
void StoreLock::Release() {
    if (held_) OwnServices().leaveFileLock(gState.storeLock);
    if (entered_) Services().leaveProcessMutex(gState.processMutex);
    held_ = false;
    entered_ = false;
}

// While the process mutex is still held this takes nothing again and repeats the earlier outcome;
// a refused store lock is tried anew only after Release.
bool StoreLock::Retake() {
    if (!entered_) Enter();
    return Usable();
}

StoreLock::~StoreLock() { Release(); }

bool StoreLock::Usable() const { return held_ || gState.storeLock == nullptr; }

std::uint32_t MakeStoreLocks() {
    const CallbackTable& services = Services();
    if (services.makeProcessMutex(&gState.processMutex) != 1) {
        VORN_LOG(kLogError, "PlimInitializeEx: the process mutex could not be made");
        return VORN_E_LOCK;
    }
    // Cleared so that a failure that sets no errno is not blamed on an older error; the value is
    // saved below before logging can change it.
    errno = 0;
    if (OwnServices().makeFileLock(gState.lockPath, &gState.storeLock) == 1) return VORN_OK;
    const int error = errno;
    // Null is what tells StoreLock that the store is read without a lock.
    gState.storeLock = nullptr;
    if (error == EACCES || error == EROFS) {
        gState.readOnly = true;
        VORN_LOG(kLogWarning, "the store lock %s cannot be made (%s): the key store is used read-only, and nothing is written",
                 gState.lockPath, std::strerror(error));
        return VORN_OK;
    }
    if (error == ENOENT) {
        // The lock file lies beside the store, so its folder is the store's: say which is missing.
        const char* slash = std::strrchr(gState.lockPath, '/');
        const char* backslash = std::strrchr(gState.lockPath, '\\');
        // The later of the two separators ends the folder: "/srv/keys/store.lock" gives the first
        // 9 characters, "/srv/keys". A path without one is reported as ".".
        if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
        const int folderLength = slash != nullptr ? static_cast<int>(slash - gState.lockPath) : 1;
        VORN_LOG(kLogError, "PlimInitializeEx: the key store's folder %.*s does not exist",
                 folderLength, slash != nullptr ? gState.lockPath : ".");
        return VORN_E_STORE_FOLDER_MISSING;
    }
    VORN_LOG(kLogError, "PlimInitializeEx: the store lock %s cannot be made: %s", gState.lockPath,
             std::strerror(error));
    return VORN_E_LOCK;
}

// Reverse of the order in which they were made. Both handles are cleared so that the record keeps
// no dropped one.
void DropStoreLocks() {
    OwnServices().dropFileLock(gState.storeLock);
    gState.storeLock = nullptr;
    Services().dropProcessMutex(gState.processMutex);
    gState.processMutex = nullptr;
}

}  // namespace vorn
