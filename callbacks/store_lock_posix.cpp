// The store lock on POSIX systems: an flock on a lock file beside the key
// store. It belongs to the store, not to the user or to the /tmp a process
// sees, so processes in other mount namespaces or containers that share the
// store's folder exclude each other too. The kernel releases it when its
// holder dies, even by kill -9.
//
// flock excludes other open file descriptions, but two threads on one handle
// would both get it: a guard per handle keeps them apart, and only the thread
// that entered may leave.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "callbacks/services.h"
#include "log/debug_log.h"
#include "platform/own_file_posix.h"

namespace quelt {
namespace {

struct FileLock {
    int fd;
    char* path;
    pthread_mutex_t guard;
    pthread_cond_t released;
    bool held;
    pthread_t owner;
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

void Release(FileLock* lock) {
    lock->held = false;
    pthread_cond_signal(&lock->released);
}

}  // namespace

std::int32_t makeFileLock(const char* path, void** slot) {
    if (path == nullptr || slot == nullptr || *slot != nullptr) {
        errno = EINVAL;
        return 0;
    }
    auto* lock = static_cast<FileLock*>(std::calloc(1, sizeof(FileLock)));
    if (lock == nullptr) return 0;
    lock->path = ::strdup(path);
    lock->fd = lock->path != nullptr ? OpenLockFile(path) : -1;
    if (lock->fd < 0) {
        const int error = lock->path != nullptr ? errno : ENOMEM;
        QUELT_LOG("makeFileLock", "the store lock %s cannot be opened: %s", path, std::strerror(error));
        std::free(lock->path);
        std::free(lock);
        errno = error;
        return 0;
    }
    pthread_mutex_init(&lock->guard, nullptr);
    pthread_cond_init(&lock->released, nullptr);
    *slot = lock;
    return 1;
}

void dropFileLock(void* handle) {
    if (handle == nullptr) return;
    auto* lock = static_cast<FileLock*>(handle);
    ::close(lock->fd);  // gives the lock back if it is still held
    pthread_cond_destroy(&lock->released);
    pthread_mutex_destroy(&lock->guard);
    std::free(lock->path);
    std::free(lock);
}

// Waits as long as it takes: a holder that dies gives the lock back with its
// descriptors, so the wait cannot outlast a crashed process.
std::int32_t enterFileLock(void* handle) {
    if (handle == nullptr) return 0;
    auto* lock = static_cast<FileLock*>(handle);
    pthread_mutex_lock(&lock->guard);
    while (lock->held) pthread_cond_wait(&lock->released, &lock->guard);
    lock->held = true;
    lock->owner = pthread_self();
    pthread_mutex_unlock(&lock->guard);
    for (;;) {
        if (!IsCurrent(*lock) && !Reopen(lock)) {
            QUELT_LOG("enterFileLock", "the store lock %s was removed and cannot be made again: %s", lock->path,
                      std::strerror(errno));
            break;
        }
        if (::flock(lock->fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            QUELT_LOG("enterFileLock", "flock on the store lock %s failed: %s", lock->path, std::strerror(errno));
            break;
        }
        if (IsCurrent(*lock)) return 1;
        ::flock(lock->fd, LOCK_UN);  // removed while we waited: lock the new file
    }
    pthread_mutex_lock(&lock->guard);
    Release(lock);
    pthread_mutex_unlock(&lock->guard);
    return 0;
}

void leaveFileLock(void* handle) {
    if (handle == nullptr) return;
    auto* lock = static_cast<FileLock*>(handle);
    pthread_mutex_lock(&lock->guard);
    if (lock->held && pthread_equal(lock->owner, pthread_self())) {
        ::flock(lock->fd, LOCK_UN);
        Release(lock);
    }
    pthread_mutex_unlock(&lock->guard);
}

}  // namespace quelt
