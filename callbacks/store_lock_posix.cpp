// The store lock on POSIX systems: an flock on a lock file beside the key
// store. It belongs to the store, not to the user or to the /tmp a process
// sees, so processes in other mount namespaces or containers that share the
// store's folder exclude each other too. The kernel releases it when its
// holder dies, even by kill -9.
//
// flock excludes other open file descriptions, but two threads on one handle
// would both get it: a gate per handle (platform/handle_gate.h) keeps them
// apart, and only the thread that entered may leave.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "callbacks/lock_retry.h"
#include "callbacks/services.h"
#include "log/debug_log.h"
#include "platform/handle_gate.h"
#include "platform/own_file_posix.h"

namespace quelt {
namespace {

struct FileLock {
    int fd = -1;
    char* path = nullptr;
    HandleGate gate{GateLeaver::kEnteringThread};
};

// Our own regular file at path, opened without following a link; -1 with
// errno set. A folder the process may only read still lets it lock an
// existing file opened for reading, so a reader and a writer on another
// mount of the same folder still exclude each other.
int OpenLockFile(const char* path) {
    struct stat info;
    int fd = OpenOwnFile(path, O_RDWR | O_CREAT, S_IRUSR | S_IWUSR, &info, nullptr);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        const int first = errno;
        fd = OpenOwnFile(path, O_RDONLY, 0, &info, nullptr);
        if (fd < 0 && errno != EPERM) errno = first;
    }
    return fd;
}

// Whether fd is still the file at the lock path: a lock on a file that was
// removed meanwhile would exclude nobody who opens the path afresh.
bool IsCurrent(const FileLock& lock) {
    struct stat atPath, held;
    return ::stat(lock.path, &atPath) == 0 && ::fstat(lock.fd, &held) == 0 && atPath.st_dev == held.st_dev &&
           atPath.st_ino == held.st_ino;
}

bool Reopen(FileLock* lock) {
    const int fresh = OpenLockFile(lock->path);
    if (fresh < 0) return false;
    ::close(lock->fd);
    lock->fd = fresh;
    return true;
}

}  // namespace

std::int32_t makeFileLock(const char* path, void** slot) {
    if (path == nullptr || slot == nullptr || *slot != nullptr) {
        errno = EINVAL;
        return 0;
    }
    auto* lock = new (std::nothrow) FileLock;
    if (lock == nullptr) return 0;
    lock->path = ::strdup(path);
    lock->fd = lock->path != nullptr ? OpenLockFile(path) : -1;
    if (lock->fd < 0) {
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
    ::close(lock->fd);  // gives the lock back if it is still held
    std::free(lock->path);
    delete lock;
}

namespace {

// One attempt at the lock on the file now at the lock path; how is LOCK_EX,
// alone or with LOCK_NB.
Attempt Take(FileLock* lock, int how) {
    for (;;) {
        if (!IsCurrent(*lock) && !Reopen(lock)) {
            QUELT_LOG("enterFileLock", "the store lock %s was removed and cannot be made again: %s", lock->path,
                      std::strerror(errno));
            return Attempt::kFailed;
        }
        if (::flock(lock->fd, how) != 0) {
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) return Attempt::kBusy;
            QUELT_LOG("enterFileLock", "flock on the store lock %s failed: %s", lock->path, std::strerror(errno));
            return Attempt::kFailed;
        }
        if (IsCurrent(*lock)) return Attempt::kHeld;
        ::flock(lock->fd, LOCK_UN);  // removed while we waited: lock the new file
    }
}

// The process that holds an flock on the file behind fd, from Linux's
// /proc/locks ("1: FLOCK ADVISORY WRITE 4711 08:01:1234 0 EOF"; a waiter's
// line has "->" after its number); 0 where the system does not tell.
std::int64_t Holder(int fd) {
    struct stat held;
    if (::fstat(fd, &held) != 0) return 0;
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return 0;
    std::int64_t holder = 0;
    char line[256];
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16];
        long long pid = 0;
        unsigned devMajor = 0, devMinor = 0;
        unsigned long long inode = 0;
        if (std::strstr(line, "->") != nullptr) continue;
        if (std::sscanf(line, "%*d: %15s %*s %*s %lld %x:%x:%llu", kind, &pid, &devMajor, &devMinor, &inode) != 5)
            continue;
        if (std::strcmp(kind, "FLOCK") == 0 && inode == held.st_ino && devMajor == major(held.st_dev) &&
            devMinor == minor(held.st_dev) && pid > 0)
            holder = pid;
    }
    std::fclose(locks);
    return holder;
}

std::uint64_t NowMs() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

void SleepMs(std::uint64_t milliseconds) {
    struct timespec pause = {static_cast<time_t>(milliseconds / 1000),
                             static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace

// Waits as long as it takes: a holder that dies gives the lock back with its
// descriptors, so the wait cannot outlast a crashed process.
std::int32_t enterFileLock(void* handle) {
    if (handle == nullptr) return 0;
    auto* lock = static_cast<FileLock*>(handle);
    lock->gate.Enter();
    if (Take(lock, LOCK_EX) == Attempt::kHeld) return 1;
    lock->gate.Abandon();
    return 0;
}

// flock has no timed wait: tries again at short intervals until the bound.
std::int32_t enterFileLockWithin(void* handle, std::uint32_t milliseconds, std::int64_t* holder) {
    if (holder != nullptr) *holder = 0;
    if (handle == nullptr) return 0;
    auto* lock = static_cast<FileLock*>(handle);
    lock->gate.Enter();
    const std::int32_t got = RetryWithin(
        milliseconds, [lock] { return Take(lock, LOCK_EX | LOCK_NB); }, NowMs, SleepMs);
    if (got == 2 && holder != nullptr) *holder = Holder(lock->fd);
    if (got != 1) lock->gate.Abandon();
    return got;
}

void leaveFileLock(void* handle) {
    if (handle == nullptr) return;
    auto* lock = static_cast<FileLock*>(handle);
    lock->gate.Leave([lock] { ::flock(lock->fd, LOCK_UN); });
}

}  // namespace quelt
