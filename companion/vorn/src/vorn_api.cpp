// The exported functions and the library's one state record.
//
// Lifecycle: PlimRegFuncEx, PlimInitializeEx, any getter or rotation from any
// thread, PlimFinalizeEx. The three lifecycle calls are not to overlap one
// another, but getters and rotations may run on many threads at any time,
// also while another thread initialises or finalises: they then answer
// VORN_E_NOT_INITIALISED.
//
// Three locks, always taken in this order:
//  1. the work mutex, a thread mutex: one thread of the process at a time
//     does file work or a lifecycle call;
//  2. the store lock: the process mutex, then the lock file beside the
//     primary copy, which every process that uses the store meets on;
//  3. the ring mutex, a thread mutex around the ring, held only for moments,
//     so that encryptions never wait for a disk while another thread rotates.
// The ring and the state record change only under both thread mutexes, so
// either one is enough to read them.
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "custody.h"
#include "key_ring.h"
#include "key_store.h"
#include "policy.h"
#include "services.h"
#include "store_files.h"
#include "vorn.h"

namespace vorn {
namespace {

constexpr const char kLockSuffix[] = ".lock";

struct State {
    bool initialised = false;
    bool readOnly = false;        // this process may only read the store: nothing is written
    void* processMutex = nullptr;
    void* storeLock = nullptr;    // null when the store is read without a lock
    char* primaryPath = nullptr;
    char* backupPath = nullptr;
    char* lockPath = nullptr;
    KeyRing ring{};
    // Both copies' fingerprints when last read, so that a lookup of an id
    // above the highest can tell "nothing changed" with two stats.
    std::uint64_t fingerprints[2][4] = {};
    bool fingerprinted = false;
    std::uint32_t restoredBefore = 0;  // RestoredCopies() when initialisation began
};

State gState;

// The custody a store made by initialisation is sealed under; empty for none.
// Set before initialisation, read under the work mutex.
char gCreationCustody[kMaxCustodyText + 1];

// When the ring in memory needs its rotation by age (INT64_MAX for never),
// and the earliest time an encryption may look again, so that an overdue key
// costs an encryption one clock read and not a file read, but for once a minute.
constexpr std::int64_t kDueCheckInterval = 60;
std::atomic<std::int64_t> gRotationDueAt{INT64_MAX};
std::atomic<std::int64_t> gNextDueCheck{0};

// A thread mutex with the two slots of the table it was made through. The
// first initialisation makes both and nothing ever drops them: a getter may
// be waiting on one while another thread finalises, so they have to outlive
// every finalisation. Each is published once, after its fields are filled.
struct ThreadMutex {
    void* handle;
    void (*enter)(void*);
    void (*leave)(void*);
};
ThreadMutex gRingMutexStorage;
ThreadMutex gWorkMutexStorage;
std::atomic<const ThreadMutex*> gRingMutex{nullptr};
std::atomic<const ThreadMutex*> gWorkMutex{nullptr};

uint32_t EnsureMutex(ThreadMutex* storage, std::atomic<const ThreadMutex*>* published) {
    if (published->load(std::memory_order_acquire) != nullptr) return VORN_OK;
    const CallbackTable& services = Services();
    void* handle = nullptr;
    if (services.makeThreadMutex(&handle) != 1) {
        VORN_LOG(kLogError, "PlimInitializeEx: a thread mutex could not be made");
        return VORN_E_LOCK;
    }
    *storage = ThreadMutex{handle, services.enterThreadMutex, services.leaveThreadMutex};
    published->store(storage, std::memory_order_release);
    return VORN_OK;
}

// VORN_OK once both thread mutexes exist; only lifecycle calls make them.
uint32_t EnsureMutexes() {
    const uint32_t status = EnsureMutex(&gWorkMutexStorage, &gWorkMutex);
    return status != VORN_OK ? status : EnsureMutex(&gRingMutexStorage, &gRingMutex);
}

StorePaths Paths() { return StorePaths{gState.primaryPath, gState.backupPath}; }

char* CopyPath(const char* path, const char* suffix) {
    const std::size_t length = std::strlen(path);
    const std::size_t size = length + std::strlen(suffix) + 1;
    auto* copy = static_cast<char*>(Allocate(size));
    if (copy != nullptr) {
        std::memcpy(copy, path, length);
        std::memcpy(copy + length, suffix, size - length);
    }
    return copy;
}

void DropPath(char** path) {
    if (*path != nullptr) Release(*path, std::strlen(*path) + 1);
    *path = nullptr;
}

// Gives back everything initialisation made but the thread mutexes, in
// reverse order. Runs under both of them.
void TearDown() {
    DropRing(&gState.ring);
    gRotationDueAt.store(INT64_MAX, std::memory_order_relaxed);
    gNextDueCheck.store(0, std::memory_order_relaxed);
    OwnServices().dropFileLock(gState.storeLock);
    gState.storeLock = nullptr;
    Services().dropProcessMutex(gState.processMutex);
    gState.processMutex = nullptr;
    gState.readOnly = false;
    gState.fingerprinted = false;
    DropPath(&gState.primaryPath);
    DropPath(&gState.backupPath);
    DropPath(&gState.lockPath);
}

// Holds one of the thread mutexes for a scope. Holds nothing when no
// initialisation ever made it, and then nothing is initialised either.
class ScopedMutex {
public:
    explicit ScopedMutex(const std::atomic<const ThreadMutex*>& mutex)
        : mutex_(mutex.load(std::memory_order_acquire)) {
        if (mutex_ != nullptr) mutex_->enter(mutex_->handle);
    }
    ~ScopedMutex() {
        if (mutex_ != nullptr) mutex_->leave(mutex_->handle);
    }
    ScopedMutex(const ScopedMutex&) = delete;
    ScopedMutex& operator=(const ScopedMutex&) = delete;

    // Whether the key store is open, seen under the mutex.
    bool Initialised() const { return mutex_ != nullptr && gState.initialised; }

private:
    const ThreadMutex* mutex_;
};

struct RingLock : ScopedMutex {
    RingLock() : ScopedMutex(gRingMutex) {}
};
struct WorkLock : ScopedMutex {
    WorkLock() : ScopedMutex(gWorkMutex) {}
};

// The newest ring this process has held, across finalisations, so that a
// store put back whole to an older state (both copies) is at least logged.
struct LastSeen {
    bool any;
    unsigned char ringId[kRingIdBytes];
    std::uint64_t generation;
};
LastSeen gLastSeen{};

// Makes from the ring in memory, under the ring mutex that the caller holds.
void InstallRing(KeyRing* from) {
    ReplaceRing(&gState.ring, from);
    gRotationDueAt.store(RotationDueAt(gState.ring), std::memory_order_relaxed);
    const bool same = gLastSeen.any && std::memcmp(gLastSeen.ringId, gState.ring.ringId, kRingIdBytes) == 0;
    if (!same || gState.ring.generation > gLastSeen.generation) {
        gLastSeen.any = true;
        std::memcpy(gLastSeen.ringId, gState.ring.ringId, kRingIdBytes);
        gLastSeen.generation = gState.ring.generation;
    }
}

// Logs a store that opens below the generation this process last saw of it:
// both copies were put back, which brings dropped keys and an old period back.
void NoteRollback(const KeyRing& loaded) {
    if (!gLastSeen.any || std::memcmp(gLastSeen.ringId, loaded.ringId, kRingIdBytes) != 0 ||
        loaded.generation >= gLastSeen.generation) {
        return;
    }
    VORN_LOG(kLogWarning, "key store %s opens at generation %llu, below generation %llu that this process saw "
                          "of it: both copies were put back to an older state",
             gState.primaryPath, static_cast<unsigned long long>(loaded.generation),
             static_cast<unsigned long long>(gLastSeen.generation));
}

// Excludes every process that uses the key store for one scope: the process
// mutex, then the store lock beneath it. A store read without a lock is
// usable for reading all the same, since copies are only replaced whole.
class StoreLock {
public:
    StoreLock() {
        Services().enterProcessMutex(gState.processMutex);
        held_ = gState.storeLock != nullptr && OwnServices().enterFileLock(gState.storeLock) == 1;
        if (gState.storeLock != nullptr && !held_) {
            VORN_LOG(kLogError, "the store lock %s could not be taken; the key store is left alone", gState.lockPath);
        }
    }
    ~StoreLock() {
        if (held_) OwnServices().leaveFileLock(gState.storeLock);
        Services().leaveProcessMutex(gState.processMutex);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    bool Usable() const { return held_ || gState.storeLock == nullptr; }

private:
    bool held_;
};

using Fingerprints = std::uint64_t[2][4];

// Both copies' fingerprints now; all zero for a copy that is not there.
void TakeFingerprints(Fingerprints out) {
    const VornServices& services = OwnServices();
    if (services.fileFingerprint(gState.primaryPath, out[0]) != 1) std::memset(out[0], 0, sizeof out[0]);
    if (services.fileFingerprint(gState.backupPath, out[1]) != 1) std::memset(out[1], 0, sizeof out[1]);
}

// Keeps the files' fingerprints now as those of the ring in memory; without
// trust (known is false) the next lookup above the highest reads again.
void RecordFingerprints(const Fingerprints now, bool known) {
    RingLock lock;
    gState.fingerprinted = known;
    if (known) std::memcpy(gState.fingerprints, now, sizeof(Fingerprints));
}

// Loads the store, under the store lock the caller holds, and keeps the
// files' fingerprints. Under the lock nobody else writes meanwhile, and what
// the load restored holds the same ring; without it (a store read only) a
// writer may have come between, so they are kept only when they are what
// they were before the read.
uint32_t LoadFingerprinted(LoadMode mode, KeyRing* ring, bool* copiesMatch, const char* creationCustody,
                           const char* knownCustody) {
    Fingerprints before;
    TakeFingerprints(before);
    const uint32_t status = LoadStore(Paths(), mode, ring, copiesMatch, creationCustody, knownCustody);
    if (status != VORN_OK) return status;
    Fingerprints after;
    TakeFingerprints(after);
    RecordFingerprints(after, gState.storeLock != nullptr || std::memcmp(before, after, sizeof after) == 0);
    return VORN_OK;
}

// Reads the store under the store lock; the mode is narrowed to a read for a
// process that may only read.
uint32_t LoadLocked(LoadMode mode, KeyRing* ring, bool* copiesMatch) {
    StoreLock storeLock;
    if (!storeLock.Usable()) return VORN_E_LOCK;
    if (gState.readOnly && mode == LoadMode::kRestore) mode = LoadMode::kReadOnly;
    return LoadFingerprinted(mode, ring, copiesMatch, nullptr, gState.ring.custody);
}

// Takes a ring read from disk unless it is older than the one in memory,
// which would drop keys that texts may already use. Runs under the work mutex.
void Adopt(KeyRing* loaded) {
    if (loaded->generation >= gState.ring.generation) {
        RingLock lock;
        InstallRing(loaded);
    } else {
        VORN_LOG(kLogWarning, "key store on disk is older (generation %llu) than the ring in memory (%llu); kept the latter",
                 static_cast<unsigned long long>(loaded->generation),
                 static_cast<unsigned long long>(gState.ring.generation));
        DropRing(loaded);
    }
}

// Reads the files again, writing nothing, and takes what they hold, for a
// caller that reports on the store. Runs under the work mutex.
uint32_t ReadAgain(bool* copiesMatch) {
    KeyRing loaded{};
    const uint32_t status = LoadLocked(LoadMode::kReadOnly, &loaded, copiesMatch);
    if (status == VORN_OK) Adopt(&loaded);
    return status;
}

// Writes a new ring made from what is on disk, not from what this process
// last saw: make(current, &next) builds it, announce(next) logs it once the
// primary holds it. A make that leaves next empty finds nothing to change:
// nothing is written, and the ring on disk is taken as it is. The ring is
// built and written under the store lock only; the ring mutex is taken for
// the swap alone, so encryptions go on meanwhile. The caller holds the work
// mutex, with the store initialised and Writable.
// VORN_OK when this process may write the store, else VORN_E_READ_ONLY, logged.
uint32_t Writable(const char* call, const char* undone) {
    if (!gState.readOnly) return VORN_OK;
    VORN_LOG(kLogError, "%s: the key store is used read-only here; not %s", call, undone);
    return VORN_E_READ_ONLY;
}

template <typename Make, typename Announce>
uint32_t RewriteStore(const char* call, const char* undone, Make make, Announce announce) {
    StoreLock storeLock;
    if (!storeLock.Usable()) return VORN_E_LOCK;
    KeyRing current{};
    uint32_t status = LoadStore(Paths(), LoadMode::kRestore, &current, nullptr, nullptr, gState.ring.custody);
    if (status != VORN_OK) return status;
    if (current.generation < gState.ring.generation) {
        DropRing(&current);
        VORN_LOG(kLogError, "%s: key store on disk is older than the ring in memory; not %s", call, undone);
        return VORN_E_STORE_DAMAGED;
    }
    KeyRing next{};
    status = make(&current, &next);
    if (status == VORN_OK && next.keys == nullptr) {
        Adopt(&current);
        return VORN_OK;
    }
    DropRing(&current);
    if (status != VORN_OK) return status;
    bool primaryWritten = false;
    status = SaveStore(Paths(), next, &primaryWritten);
    if (!primaryWritten) {
        DropRing(&next);
        return status;
    }
    // The primary holds the new ring now, so it is the ring from here on even
    // when the backup could not follow (then the status says why).
    announce(next);
    {
        RingLock lock;
        InstallRing(&next);
    }
    // Both copies written under the store lock hold the ring in memory.
    Fingerprints now;
    TakeFingerprints(now);
    RecordFingerprints(now, status == VORN_OK);
    return status;
}

void LogReady() {
    const Key* active = ActiveKey(gState.ring);
    char created[32];
    FormatLocalTime(active->created, created, sizeof created);
    VORN_LOG(kLogInfo, "key store ready: %u keys, active key %u created %s, generation %llu%s", gState.ring.count,
             active->id, created, static_cast<unsigned long long>(gState.ring.generation),
             gState.readOnly ? ", read only" : "");
}

// Makes the process mutex and the store lock. A folder that the process may
// only read gives no lock file: the store is then used read-only, which is
// safe without a lock because writers replace copies whole.
uint32_t MakeStoreLocks() {
    const CallbackTable& services = Services();
    if (services.makeProcessMutex(&gState.processMutex) != 1) {
        VORN_LOG(kLogError, "PlimInitializeEx: the process mutex could not be made");
        return VORN_E_LOCK;
    }
    errno = 0;
    if (OwnServices().makeFileLock(gState.lockPath, &gState.storeLock) == 1) return VORN_OK;
    const int error = errno;
    gState.storeLock = nullptr;
    if (error == EACCES || error == EROFS) {
        gState.readOnly = true;
        VORN_LOG(kLogWarning, "the store lock %s cannot be made (%s): the key store is used read-only, and nothing is written",
                 gState.lockPath, std::strerror(error));
        return VORN_OK;
    }
    VORN_LOG(kLogError, "PlimInitializeEx: the store lock %s cannot be made: %s", gState.lockPath,
             std::strerror(error));
    return VORN_E_LOCK;
}

// The two paths must name two files: one torn write would otherwise lose every key.
bool PathsAreDistinct(const KeyStoreFiles& files) {
    if (std::strcmp(files.keyStorePath, files.keyStoreBackPath) == 0) {
        VORN_LOG(kLogError, "PlimInitializeEx: the backup path is the key-store path itself");
        return false;
    }
    if (OwnServices().sameFile(files.keyStorePath, files.keyStoreBackPath) == 1) {
        VORN_LOG(kLogError, "PlimInitializeEx: the backup path %s names the same file as the key-store path %s",
                 files.keyStoreBackPath, files.keyStorePath);
        return false;
    }
    return true;
}

// Fills the state record's paths and makes the locks for the store at files;
// TearDown gives them back.
uint32_t TakePaths(const KeyStoreFiles& files) {
    gState.primaryPath = CopyPath(files.keyStorePath, "");
    gState.backupPath = CopyPath(files.keyStoreBackPath, "");
    gState.lockPath = CopyPath(files.keyStorePath, kLockSuffix);
    if (gState.primaryPath == nullptr || gState.backupPath == nullptr || gState.lockPath == nullptr) {
        return VORN_E_NO_MEMORY;
    }
    return MakeStoreLocks();
}

uint32_t Open(const KeyStoreFiles& files) {
    gState.restoredBefore = RestoredCopies();
    uint32_t status = TakePaths(files);
    if (status != VORN_OK) return status;
    KeyRing loaded{};
    {
        StoreLock storeLock;
        if (!storeLock.Usable()) return VORN_E_LOCK;
        if (!gState.readOnly) {
            RemoveLeftover(gState.primaryPath);
            RemoveLeftover(gState.backupPath);
        }
        status = LoadFingerprinted(gState.readOnly ? LoadMode::kInitReadOnly : LoadMode::kCreateIfAbsent, &loaded,
                                   nullptr, gCreationCustody, nullptr);
    }
    if (status != VORN_OK) return status;
    NoteRollback(loaded);
    RingLock lock;
    InstallRing(&loaded);
    gState.initialised = true;
    return VORN_OK;
}

void LogRotated(const char* what, const KeyRing& next) {
    const Key* active = ActiveKey(next);
    char created[32];
    FormatLocalTime(active->created, created, sizeof created);
    VORN_LOG(kLogInfo, "%s: key %u active, created %s, generation %llu", what, active->id, created,
             static_cast<unsigned long long>(next.generation));
}

// Replaces an active key older than the store's rotation period, when the
// files, read again under the store lock, still hold it: of many processes
// that find it overdue together, the first makes the new key and the others
// take it. A failure is logged and leaves the key in use: an old key is
// better than no encryption. The caller holds the work mutex.
void RotateByAge(const char* when) {
    if (gState.readOnly) {
        VORN_LOG(kLogWarning, "%s: the active key is older than the rotation period, but the key store is used "
                              "read-only here; it stays in use", when);
        return;
    }
    const uint32_t status = RewriteStore(
        when, "rotated by age",
        [](KeyRing* current, KeyRing* next) {
            return RotationDue(*current, Now()) ? MakeRotatedRing(*current, next) : VORN_OK;
        },
        [](const KeyRing& next) { LogRotated("key rotated by age", next); });
    if (status != VORN_OK) {
        VORN_LOG(kLogError, "%s: the active key is older than the rotation period and could not be replaced "
                            "(status 0x%X); it stays in use", when, status);
    }
}

// An encryption's look at the rotation period: one atomic load while the
// active key is young, a clock read once it may be due, and the files at
// most once a minute, on one thread, while it is.
void RotateIfOverdue() {
    const std::int64_t dueAt = gRotationDueAt.load(std::memory_order_relaxed);
    if (dueAt == INT64_MAX) return;
    const std::int64_t now = Now();
    if (now < dueAt) return;
    std::int64_t nextCheck = gNextDueCheck.load(std::memory_order_relaxed);
    if (now < nextCheck ||
        !gNextDueCheck.compare_exchange_strong(nextCheck, now + kDueCheckInterval, std::memory_order_relaxed)) {
        return;
    }
    WorkLock work;
    if (!work.Initialised() || !RotationDue(gState.ring, now)) return;
    RotateByAge("PlimGetActiveKeyEx");
}

// The ids to drop, sorted, in memory from Allocate; null for none or no memory.
std::uint32_t* SortedIds(const uint32_t* ids, uint32_t count) {
    auto* sorted = static_cast<std::uint32_t*>(Allocate(sizeof(std::uint32_t) * count));
    if (sorted == nullptr) return nullptr;
    std::memcpy(sorted, ids, sizeof(std::uint32_t) * count);
    std::sort(sorted, sorted + count);
    return sorted;
}

// Why the ids cannot be dropped from ring, or VORN_OK.
uint32_t DropRefused(const KeyRing& ring, const std::uint32_t* sorted, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const std::uint32_t id = sorted[i];
        const Key* key = FindKey(ring, id);
        if (key == nullptr && !GivenOut(ring, id)) {
            VORN_LOG(kLogError, "PlimDropKeysEx: key %u was never in the ring; nothing dropped", id);
            return VORN_E_UNKNOWN_KEY;
        }
        if (key != nullptr && key->state == kKeyActive) {
            VORN_LOG(kLogError, "PlimDropKeysEx: key %u is the active key; nothing dropped", id);
            return VORN_E_ACTIVE_KEY;
        }
    }
    return VORN_OK;
}

// The status for an id that the ring in memory does not hold.
uint32_t MissingKey(std::uint32_t keyId) {
    return GivenOut(gState.ring, keyId) ? VORN_E_KEY_DROPPED : VORN_E_UNKNOWN_KEY;
}

// Whether the services beyond the table were handed over; a store is never
// opened without them, since without the store lock two processes could each
// write over the other's keys.
bool OwnServicesGiven(const char* call) {
    if (HasOwnServices()) return true;
    VORN_LOG(kLogError, "%s: no services record was handed over (PlimRegServicesEx): the store lock, replace by "
                        "rename, key memory and file fingerprints are missing; not opened", call);
    return false;
}

// The custody as the ring keeps it: empty for none. VORN_E_BAD_ARGUMENT for
// a text that names no custody.
uint32_t TakeCustody(const char* text, char (&custody)[kMaxCustodyText + 1]) {
    CustodyKind kind;
    const uint32_t status = ParseCustody(text, &kind);
    if (status != VORN_OK) {
        // The text is not logged: a mistyped one may hold what should not be in a log.
        if (text != nullptr && std::strlen(text) > kMaxCustodyText) {
            VORN_LOG(kLogError, "a custody text of %llu bytes is longer than the %llu bytes a key store keeps",
                     static_cast<unsigned long long>(std::strlen(text)),
                     static_cast<unsigned long long>(kMaxCustodyText));
        } else {
            VORN_LOG(kLogError,
                     "a custody text names no custody vorn knows (none, file:, pkcs11:, dpapi:; no PIN in it)");
        }
        return status;
    }
    custody[0] = '\0';
    if (kind != kCustodyNone) std::memcpy(custody, text, std::strlen(text) + 1);
    return VORN_OK;
}

}  // namespace
}  // namespace vorn

using namespace vorn;

extern "C" {

uint32_t PlimRegFuncEx(const CallbackTable* table) {
    // Under both mutexes, so that no call reads the table while it changes.
    WorkLock work;
    RingLock lock;
    const uint32_t status = Register(table, lock.Initialised());
    if (status == VORN_E_BUSY) VORN_LOG(kLogError, "PlimRegFuncEx: another table cannot replace the one in use");
    return status;
}

uint32_t PlimRegServicesEx(const VornServices* services) {
    WorkLock work;
    RingLock lock;
    const uint32_t status = RegisterServices(services, lock.Initialised());
    if (status == VORN_E_BUSY) VORN_LOG(kLogError, "PlimRegServicesEx: another record cannot replace the one in use");
    return status;
}

uint32_t PlimInitializeEx(int32_t kind, const KeyStoreFiles* files, void* /*reservedA*/, void* /*reservedB*/) {
    if (kind != 1 || files == nullptr || files->keyStorePath == nullptr || files->keyStoreBackPath == nullptr) {
        return VORN_E_BAD_ARGUMENT;
    }
    if (!IsRegistered()) return VORN_E_NOT_REGISTERED;
    if (!OwnServicesGiven("PlimInitializeEx")) return VORN_E_NO_SERVICES;
    uint32_t status = EnsureMutexes();
    if (status != VORN_OK) return status;
    WorkLock work;
    if (work.Initialised()) {
        const bool same = std::strcmp(files->keyStorePath, gState.primaryPath) == 0 &&
                          std::strcmp(files->keyStoreBackPath, gState.backupPath) == 0;
        return same ? VORN_OK : VORN_E_ALREADY_INITIALISED;
    }
    if (!PathsAreDistinct(*files)) return VORN_E_BAD_ARGUMENT;
    status = Open(*files);
    if (status != VORN_OK) {
        VORN_LOG(kLogError, "PlimInitializeEx: key store at %s not opened (status 0x%X)", files->keyStorePath,
                 status);
        RingLock lock;
        TearDown();
        return status;
    }
    LogReady();
    if (RotationDue(gState.ring, Now())) RotateByAge("PlimInitializeEx");
    return VORN_OK;
}

uint32_t PlimFinalizeEx(void) {
    WorkLock work;
    RingLock lock;
    if (!lock.Initialised()) return VORN_E_NOT_INITIALISED;
    gState.initialised = false;
    TearDown();
    VORN_LOG(kLogInfo, "key store closed; keys wiped from memory");
    return VORN_OK;
}

uint32_t PlimCheckInitializedEx(void) {
    RingLock lock;
    return lock.Initialised() ? VORN_OK : VORN_E_NOT_INITIALISED;
}

uint32_t PlimGetActiveKeyEx(uint32_t* keyId, unsigned char* key) {
    if (keyId == nullptr || key == nullptr) return VORN_E_BAD_ARGUMENT;
    RotateIfOverdue();
    RingLock lock;
    if (!lock.Initialised()) return VORN_E_NOT_INITIALISED;
    const Key* active = ActiveKey(gState.ring);
    if (active == nullptr) return VORN_E_NOT_INITIALISED;
    *keyId = active->id;
    std::memcpy(key, active->bytes, VORN_KEY_BYTES);
    return VORN_OK;
}

uint32_t PlimGetKeyEx(uint32_t keyId, unsigned char* key) {
    if (key == nullptr) return VORN_E_BAD_ARGUMENT;
    {
        RingLock lock;
        if (!lock.Initialised()) return VORN_E_NOT_INITIALISED;
        const Key* found = FindKey(gState.ring, keyId);
        if (found != nullptr) {
            std::memcpy(key, found->bytes, VORN_KEY_BYTES);
            return VORN_OK;
        }
        // Ids only grow, so a missing lower id (a dropped key, or a forged
        // text) is refused without holding up every other caller on the files.
        if (keyId <= HighestKeyId(gState.ring)) return MissingKey(keyId);
        // Files that have not changed since they were read hold no newer key:
        // a flood of forged ids costs two stats each, not two reads under the lock.
        if (gState.fingerprinted) {
            Fingerprints now;
            TakeFingerprints(now);
            if (std::memcmp(now, gState.fingerprints, sizeof now) == 0) return VORN_E_UNKNOWN_KEY;
        }
    }
    // Another process may have rotated since we loaded: look at the files again.
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    if (FindKey(gState.ring, keyId) == nullptr) {  // another thread may have loaded it meanwhile
        KeyRing loaded{};
        const uint32_t status = LoadLocked(LoadMode::kRestore, &loaded, nullptr);
        if (status != VORN_OK) return status;
        Adopt(&loaded);
    }
    const Key* found = FindKey(gState.ring, keyId);
    if (found == nullptr) return MissingKey(keyId);
    std::memcpy(key, found->bytes, VORN_KEY_BYTES);
    return VORN_OK;
}

uint32_t PlimGetKeyRingInfoEx(PlimKeyRingInfo* info) {
    if (info == nullptr) return VORN_E_BAD_ARGUMENT;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    bool copiesMatch = false;
    const uint32_t status = ReadAgain(&copiesMatch);
    if (status != VORN_OK) return status;
    const Key* active = ActiveKey(gState.ring);
    if (active == nullptr) return VORN_E_NOT_INITIALISED;
    info->keyCount = gState.ring.count;
    info->activeKeyId = active->id;
    info->activeCreated = active->created;
    info->generation = gState.ring.generation;
    info->backupMatches = copiesMatch ? 1 : 0;
    return VORN_OK;
}

uint32_t PlimRotateKeyEx(uint32_t* newKeyId) {
    if (newKeyId == nullptr) return VORN_E_BAD_ARGUMENT;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    const uint32_t status = Writable("PlimRotateKeyEx", "rotated");
    if (status != VORN_OK) return status;
    return RewriteStore(
        "PlimRotateKeyEx", "rotated", [](KeyRing* current, KeyRing* next) { return MakeRotatedRing(*current, next); },
        [newKeyId](const KeyRing& next) {
            *newKeyId = ActiveKey(next)->id;
            LogRotated("key rotated", next);
        });
}

uint32_t PlimCreateStoreEx(const KeyStoreFiles* files, const char* custody) {
    if (files == nullptr || files->keyStorePath == nullptr || files->keyStoreBackPath == nullptr) {
        return VORN_E_BAD_ARGUMENT;
    }
    if (!IsRegistered()) return VORN_E_NOT_REGISTERED;
    if (!OwnServicesGiven("PlimCreateStoreEx")) return VORN_E_NO_SERVICES;
    uint32_t status = EnsureMutexes();
    if (status != VORN_OK) return status;
    WorkLock work;
    if (work.Initialised()) return VORN_E_ALREADY_INITIALISED;
    if (!PathsAreDistinct(*files)) return VORN_E_BAD_ARGUMENT;
    char text[kMaxCustodyText + 1];
    status = TakeCustody(custody, text);
    if (status != VORN_OK) return status;
    // The state record serves this one call: the locks and paths it needs, then nothing.
    status = TakePaths(*files);
    if (status == VORN_OK && gState.readOnly) status = VORN_E_READ_ONLY;
    KeyRing made{};
    if (status == VORN_OK) {
        StoreLock storeLock;
        status = storeLock.Usable() ? CreateStore(Paths(), text, &made) : VORN_E_LOCK;
    }
    DropRing(&made);
    RingLock lock;
    TearDown();
    return status;
}

uint32_t PlimSetCreationCustodyEx(const char* custody) {
    char text[kMaxCustodyText + 1] = "";
    if (custody != nullptr && TakeCustody(custody, text) != VORN_OK) return VORN_E_BAD_ARGUMENT;
    WorkLock work;
    std::memcpy(gCreationCustody, text, sizeof text);
    return VORN_OK;
}

uint32_t PlimRewrapEx(const char* custody) {
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    uint32_t status = Writable("PlimRewrapEx", "rewrapped");
    if (status != VORN_OK) return status;
    char text[kMaxCustodyText + 1];
    status = TakeCustody(custody, text);
    if (status != VORN_OK) return status;
    CustodyPolicy policy;
    status = LoadPolicy(&policy);
    if (status != VORN_OK) return status;
    if (!PolicyAllows(policy, text, "PlimRewrapEx")) return VORN_E_CUSTODY_POLICY;
    if (text[0] != '\0') status = PrepareCustody(text);
    if (status != VORN_OK) return status;
    return RewriteStore(
        "PlimRewrapEx", "rewrapped",
        [&text](KeyRing* current, KeyRing* next) {
            if (MakeNextGeneration(current, next) != VORN_OK) {
                VORN_LOG(kLogError, "PlimRewrapEx: the key store on disk cannot take a newer generation; not rewrapped");
                return VORN_E_STORE_DAMAGED;
            }
            // The same keys, one generation on, sealed under a fresh ring key of the new custody.
            std::memcpy(next->custody, text, sizeof text);
            return VORN_OK;
        },
        [](const KeyRing& next) {
            VORN_LOG(kLogInfo, "key store moved to custody %s, generation %llu",
                     IsSealed(next) ? next.custody : "none", static_cast<unsigned long long>(next.generation));
        });
}

uint32_t PlimGetCustodyEx(char* out, uint32_t size) {
    if (out == nullptr) return VORN_E_BAD_ARGUMENT;
    RingLock lock;
    if (!lock.Initialised()) return VORN_E_NOT_INITIALISED;
    const char* text = IsSealed(gState.ring) ? gState.ring.custody : "none";
    const std::size_t length = std::strlen(text);
    if (length >= size) return VORN_E_BAD_ARGUMENT;
    std::memcpy(out, text, length + 1);
    return VORN_OK;
}

uint32_t PlimGetCustodyPolicyEx(char* out, uint32_t size) {
    if (out == nullptr || size == 0) return VORN_E_BAD_ARGUMENT;
    CustodyPolicy policy;
    const uint32_t status = LoadPolicy(&policy);
    if (status != VORN_OK) return status;
    char text[sizeof policy.sources + 2 * kMaxPolicyValue + 64];
    DescribePolicy(policy, text, sizeof text);
    const std::size_t length = std::strlen(text);
    if (length >= size) return VORN_E_BAD_ARGUMENT;
    std::memcpy(out, text, length + 1);
    return VORN_OK;
}

uint32_t PlimListKeysEx(PlimKeyInfo* keys, uint32_t capacity, uint32_t* count) {
    if (count == nullptr || (keys == nullptr && capacity > 0)) return VORN_E_BAD_ARGUMENT;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    const uint32_t status = ReadAgain(nullptr);
    if (status != VORN_OK) return status;
    *count = gState.ring.count;
    if (capacity < gState.ring.count) return VORN_E_BAD_ARGUMENT;
    for (uint32_t i = 0; i < gState.ring.count; ++i) {
        const Key& key = gState.ring.keys[i];
        keys[i] = PlimKeyInfo{key.id, key.state, key.created, key.state == kKeyActive ? 0 : key.retired};
    }
    if (!gState.ring.ascending) {
        std::sort(keys, keys + gState.ring.count,
                  [](const PlimKeyInfo& a, const PlimKeyInfo& b) { return a.keyId < b.keyId; });
    }
    return VORN_OK;
}

uint32_t PlimGetRotationPeriodEx(int64_t* seconds) {
    if (seconds == nullptr) return VORN_E_BAD_ARGUMENT;
    RingLock lock;
    if (!lock.Initialised()) return VORN_E_NOT_INITIALISED;
    *seconds = gState.ring.rotationPeriod;
    return VORN_OK;
}

uint32_t PlimSetRotationPeriodEx(int64_t seconds) {
    if (seconds < 0) return VORN_E_BAD_ARGUMENT;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    const uint32_t status = Writable("PlimSetRotationPeriodEx", "changed");
    if (status != VORN_OK) return status;
    return RewriteStore(
        "PlimSetRotationPeriodEx", "changed",
        [seconds](KeyRing* current, KeyRing* next) {
            if (current->rotationPeriod == seconds) return VORN_OK;  // nothing to write
            const uint32_t made = MakeNextGeneration(current, next);
            if (made == VORN_OK) next->rotationPeriod = seconds;
            return made;
        },
        [seconds](const KeyRing& next) {
            if (seconds == 0) {
                VORN_LOG(kLogInfo, "rotation period removed, generation %llu",
                         static_cast<unsigned long long>(next.generation));
            } else {
                VORN_LOG(kLogInfo, "rotation period set to %lld s, generation %llu", static_cast<long long>(seconds),
                         static_cast<unsigned long long>(next.generation));
            }
        });
}

uint32_t PlimDropKeysEx(const uint32_t* ids, uint32_t count, uint32_t* dropped) {
    if (ids == nullptr && count > 0) return VORN_E_BAD_ARGUMENT;
    if (dropped != nullptr) *dropped = 0;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    uint32_t status = Writable("PlimDropKeysEx", "dropped");
    if (status != VORN_OK || count == 0) return status;
    std::uint32_t* sorted = SortedIds(ids, count);
    if (sorted == nullptr) return VORN_E_NO_MEMORY;
    std::uint32_t removed = 0;
    status = RewriteStore(
        "PlimDropKeysEx", "dropped",
        [sorted, count, &removed](KeyRing* current, KeyRing* next) {
            const uint32_t refused = DropRefused(*current, sorted, count);
            return refused != VORN_OK ? refused : MakeRingWithout(*current, sorted, count, next, &removed);
        },
        [&removed](const KeyRing& next) {
            VORN_LOG(kLogInfo, "%u keys dropped and their bytes destroyed; texts under them can no longer be "
                               "decrypted; %u keys left, generation %llu",
                     removed, next.count, static_cast<unsigned long long>(next.generation));
        });
    Release(sorted, sizeof(std::uint32_t) * count);
    if (status == VORN_OK && dropped != nullptr) *dropped = removed;
    return status;
}

uint32_t PlimGetRestoredCopiesEx(uint32_t* count) {
    if (count == nullptr) return VORN_E_BAD_ARGUMENT;
    WorkLock work;
    if (!work.Initialised()) return VORN_E_NOT_INITIALISED;
    *count = RestoredCopies() - gState.restoredBefore;
    return VORN_OK;
}

}  // extern "C"
