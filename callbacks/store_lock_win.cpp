// The store lock on Windows: LockFileEx on the first byte of a lock file
// beside the key store. The system gives the lock back when the handle is
// closed, also by the death of its process, so a crashed holder never blocks
// the store, as it blocks the named semaphore above this lock for 30 s; and
// a waiter that goes on after those 30 s still waits here for a live holder.
//
// LockFileEx excludes other handles, but two threads on one handle would both
// get it: a gate per handle (platform/handle_gate.h) keeps them apart, and
// only the thread that entered may leave.
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "callbacks/lock_retry.h"
#include "callbacks/services.h"
#include "callbacks/store_file_win.h"
#include "log/debug_log.h"
#include "platform/handle_gate.h"
#include "platform/path_win.h"

namespace quelt {
namespace {

struct FileLock {
    HANDLE file = INVALID_HANDLE_VALUE;
    char* path = nullptr;
    HandleGate gate{GateLeaver::kEnteringThread};
};

// Our own regular file at path. A folder the process may only read (or a
// write-protected medium) still lets it lock an existing lock file opened for
// reading, so that it keeps out of a writer's way.
HANDLE OpenLockFile(const char* path) {
    const auto wide = WidePath(path);
    if (wide == nullptr) {
        errno = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = OpenStoreFile(wide.get(), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, path, "store lock");
    if (file != INVALID_HANDLE_VALUE || (errno != EACCES && errno != EROFS)) return file;
    const int first = errno;
    file = OpenStoreFile(wide.get(), GENERIC_READ, OPEN_EXISTING, path, "store lock");
    // A link, a folder or another user's file is refused as such; anything else
    // is the folder that may only be read.
    if (file == INVALID_HANDLE_VALUE && errno != ELOOP && errno != EPERM) errno = first;
    return file;
}

}  // namespace

std::int32_t makeFileLock(const char* path, void** slot) {
    if (path == nullptr || slot == nullptr || *slot != nullptr) {
        errno = EINVAL;
        return 0;
    }
    auto* lock = new (std::nothrow) FileLock;
    if (lock == nullptr) {
        errno = ENOMEM;
        return 0;
    }
    lock->path = _strdup(path);
    lock->file = lock->path != nullptr ? OpenLockFile(path) : INVALID_HANDLE_VALUE;
    if (lock->file == INVALID_HANDLE_VALUE) {
        const int error = lock->path != nullptr ? errno : ENOMEM;
        QUELT_LOG("makeFileLock", "the store lock %s cannot be opened: %s", path, std::strerror(error));
        std::free(lock->path);
        delete lock;
        errno = error;
        return 0;
    }
    *slot = lock;
    return 1;
}

void dropFileLock(void* handle) {
    if (handle == nullptr) return;
    auto* lock = static_cast<FileLock*>(handle);
    CloseHandle(lock->file);  // gives the lock back if it is still held
    std::free(lock->path);
    delete lock;
}

// Waits as long as it takes: a holder that dies gives the lock back with its
// handles, so the wait cannot outlast a crashed process.
std::int32_t enterFileLock(void* handle) {
    if (handle == nullptr) return 0;
    auto* lock = static_cast<FileLock*>(handle);
    lock->gate.Enter();
    OVERLAPPED at{};  // the first byte
    if (LockFileEx(lock->file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return 1;
    const unsigned long error = GetLastError();
    QUELT_LOG("enterFileLock", "LockFileEx on the store lock %s failed, error=%lu", lock->path, error);
    lock->gate.Abandon();
    return 0;
}

// LockFileEx has no timed wait: tries again at short intervals until the
// bound. Windows does not tell who holds a byte range, so holder stays 0.
std::int32_t enterFileLockWithin(void* handle, std::uint32_t milliseconds, std::int64_t* holder) {
    if (holder != nullptr) *holder = 0;
    if (handle == nullptr) return 0;
    auto* lock = static_cast<FileLock*>(handle);
    lock->gate.Enter();
    const std::int32_t got = RetryWithin(
        milliseconds,
        [lock] {
            OVERLAPPED at{};  // the first byte
            if (LockFileEx(lock->file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
                return Attempt::kHeld;
            }
            const unsigned long error = GetLastError();
            if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return Attempt::kBusy;
            QUELT_LOG("enterFileLock", "LockFileEx on the store lock %s failed, error=%lu", lock->path, error);
            return Attempt::kFailed;
        },
        [] { return static_cast<std::uint64_t>(GetTickCount64()); },
        [](std::uint64_t ms) { Sleep(static_cast<DWORD>(ms)); });
    if (got != 1) lock->gate.Abandon();
    return got;
}

void leaveFileLock(void* handle) {
    if (handle == nullptr) return;
    auto* lock = static_cast<FileLock*>(handle);
    lock->gate.Leave([lock] {
        OVERLAPPED at{};  // the first byte
        UnlockFileEx(lock->file, 0, 1, 0, &at);
    });
}

}  // namespace quelt
