// Lock services on POSIX systems.
//
// Thread mutex: a recursive pthread mutex in a zero-filled heap block.
//
// Process mutex "0x20161227": a courtesy only. What guards a key store is its
// store lock, a file beside the store (store_lock_posix.cpp), which all
// processes that use the store meet on, whatever /tmp they see. The process
// mutex is an flock on a per-user file in /tmp, which the kernel releases
// with its holder (a named semaphore would stay taken for good when its
// holder dies). When that file cannot be had, say because another user
// created it first, the handle still works, excluding only the threads on it,
// and initialisation goes on.
// flock excludes other open file descriptions, so two handles (in one process
// or in two) exclude each other, but two threads on one handle would both get
// it: a gate per handle (platform/handle_gate.h) keeps them apart too. Any
// thread may open the gate, as any thread may give back a binary semaphore.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "callbacks/platform.h"
#include "callbacks/services.h"
#include "log/debug_log.h"
#include "platform/handle_gate.h"
#include "platform/own_file_posix.h"

namespace quelt {
namespace {

constexpr const char* kProcessMutexName = "0x20161227";

struct ProcessMutex {
    int fd = -1;  // -1 when the lock file could not be had
    HandleGate gate{GateLeaver::kAnyThread};
};

// One fixed place for every process of the user, whatever its environment, so
// that they all meet on the same file.
void LockFilePath(char* path, std::size_t size) {
    std::snprintf(path, size, "/tmp/%s-%lu.lock", kProcessMutexName, static_cast<unsigned long>(::geteuid()));
}

// The file sits in a folder that everyone can write to: follow no link, and
// take it only when it is our own regular file, so that no other user can
// hold our lock or point us at theirs.
int OpenLockFile() {
    char path[64];
    LockFilePath(path, sizeof path);
    struct stat info;
    return OpenOwnFile(path, O_RDWR | O_CREAT, S_IRUSR | S_IWUSR, &info, nullptr);
}

}  // namespace

std::int32_t makeThreadMutex(void** slot) {
    if (slot == nullptr || *slot != nullptr) return 0;
    auto* mutex = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
    if (mutex == nullptr) return 0;
    SecureFill(mutex, sizeof(pthread_mutex_t), 0, sizeof(pthread_mutex_t));
    pthread_mutexattr_t attributes;
    bool made = pthread_mutexattr_init(&attributes) == 0;
    if (made) {
        made = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
               pthread_mutex_init(mutex, &attributes) == 0;
        pthread_mutexattr_destroy(&attributes);
    }
    if (!made) {
        std::free(mutex);
        return 0;
    }
    *slot = mutex;
    return 1;
}

void dropThreadMutex(void* handle) {
    if (handle == nullptr) return;
    pthread_mutex_destroy(static_cast<pthread_mutex_t*>(handle));
    std::free(handle);
}

void enterThreadMutex(void* handle) {
    if (handle != nullptr) pthread_mutex_lock(static_cast<pthread_mutex_t*>(handle));
}

void leaveThreadMutex(void* handle) {
    if (handle != nullptr) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(handle));
}

std::int32_t makeProcessMutex(void** slot) {
    if (slot == nullptr || *slot != nullptr) return 0;
    auto* mutex = new (std::nothrow) ProcessMutex;
    if (mutex == nullptr) return 0;
    mutex->fd = OpenLockFile();
    if (mutex->fd < 0) {
        char path[64];
        LockFilePath(path, sizeof path);
        QUELT_LOG("makeProcessMutex",
                  "the process mutex \"%s\" cannot open %s as this user's own lock file; going on without it, "
                  "the store lock guards the key store",
                  kProcessMutexName, path);
    }
    *slot = mutex;
    return 1;
}

void dropProcessMutex(void* handle) {
    if (handle == nullptr) return;
    auto* mutex = static_cast<ProcessMutex*>(handle);
    if (mutex->fd >= 0) ::close(mutex->fd);  // releases the file lock if it is still held
    delete mutex;
}

namespace {

// Whether fd is still the file at the lock path. A cleaner of /tmp may remove
// it while a handle keeps it open: later handles then lock a new file, and a
// lock on the old one would exclude nobody.
bool IsCurrentLockFile(int fd) {
    char path[64];
    LockFilePath(path, sizeof path);
    struct stat atPath, held;
    return ::stat(path, &atPath) == 0 && ::fstat(fd, &held) == 0 && atPath.st_dev == held.st_dev &&
           atPath.st_ino == held.st_ino;
}

// Moves the handle to the file now at the lock path; false when it cannot.
bool ReopenLockFile(ProcessMutex* mutex) {
    const int fresh = OpenLockFile();
    if (fresh < 0) {
        QUELT_LOG("enterProcessMutex", "the process mutex \"%s\" lost its file and cannot open it again",
                  kProcessMutexName);
        return false;
    }
    ::close(mutex->fd);  // drops any lock on the removed file
    mutex->fd = fresh;
    return true;
}

}  // namespace

// Waits as long as it takes: a holder that dies gives the lock back with its
// descriptors, so the wait cannot outlast a crashed process.
void enterProcessMutex(void* handle) {
    if (handle == nullptr) return;
    auto* mutex = static_cast<ProcessMutex*>(handle);
    mutex->gate.Enter();
    if (mutex->fd < 0) return;  // no lock file: the gate alone excludes this handle's threads
    for (;;) {
        // When the new file cannot be had, the old one still excludes every
        // handle that kept it: lock it rather than nothing.
        const bool current = IsCurrentLockFile(mutex->fd) || ReopenLockFile(mutex);
        if (::flock(mutex->fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            // Not held, so not marked held: a leave then gives back nothing
            // that another thread or process holds.
            QUELT_LOG("enterProcessMutex", "flock on the process mutex \"%s\" failed: %s", kProcessMutexName,
                      std::strerror(errno));
            mutex->gate.Abandon();
            return;
        }
        if (!current || IsCurrentLockFile(mutex->fd)) return;  // else removed while we waited: lock the new one
    }
}

// A semaphore of maximum count 1: any thread may give back what another
// entered, and a leave when it is not held changes nothing.
void leaveProcessMutex(void* handle) {
    if (handle == nullptr) return;
    auto* mutex = static_cast<ProcessMutex*>(handle);
    mutex->gate.Leave([mutex] {
        if (mutex->fd >= 0) ::flock(mutex->fd, LOCK_UN);
    });
}

}  // namespace quelt
