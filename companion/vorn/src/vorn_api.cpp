// The exported functions and the library's one state record.
//
// Lifecycle: PlimRegFuncEx, PlimInitializeEx, any getter or rotation from any
// thread, PlimFinalizeEx. The three lifecycle calls are not to overlap one
// another, but getters and rotations may run on many threads at any time,
// also while another thread initialises or finalises: they then answer
// VORN_E_NOT_INITIALISED. The thread mutex guards the ring and the state
// record, the process mutex the files. Lock order: thread mutex, then process
// mutex.
#include <openssl/crypto.h>

#include <atomic>
#include <cstring>

#include "key_ring.h"
#include "key_store.h"
#include "services.h"
#include "vorn.h"

namespace vorn {
namespace {

struct State {
    bool initialised = false;  // read and written under the ring's thread mutex only
    void* storeMutex = nullptr;
    char* primaryPath = nullptr;
    char* backupPath = nullptr;
    KeyRing ring{};
};

State gState;

// The thread mutex around the ring, with the two slots of the table it was
// made through. The first initialisation makes it and nothing ever drops it: a
// getter may be waiting on it while another thread finalises, so it has to
// outlive every finalisation. Published once, after its fields are filled.
struct RingMutex {
    void* handle;
    void (*enter)(void*);
    void (*leave)(void*);
};
RingMutex gRingMutexStorage;
std::atomic<const RingMutex*> gRingMutex{nullptr};

// VORN_OK once the ring's thread mutex exists; only lifecycle calls make it.
uint32_t EnsureRingMutex() {
    if (gRingMutex.load(std::memory_order_acquire) != nullptr) return VORN_OK;
    const CallbackTable& services = Services();
    void* handle = nullptr;
    if (services.makeThreadMutex(&handle) != 1) {
        VORN_LOG(kLogError, "PlimInitializeEx: the thread mutex could not be made");
        return VORN_E_LOCK;
    }
    gRingMutexStorage = RingMutex{handle, services.enterThreadMutex, services.leaveThreadMutex};
    gRingMutex.store(&gRingMutexStorage, std::memory_order_release);
    return VORN_OK;
}

StorePaths Paths() { return StorePaths{gState.primaryPath, gState.backupPath}; }

char* CopyPath(const char* path) {
    const std::size_t size = std::strlen(path) + 1;
    auto* copy = static_cast<char*>(Allocate(size));
    if (copy != nullptr) std::memcpy(copy, path, size);
    return copy;
}

void DropPath(char** path) {
    if (*path != nullptr) Release(*path, std::strlen(*path) + 1);
    *path = nullptr;
}

// Gives back everything initialisation made but the ring's thread mutex, in
// reverse order. Runs under that mutex.
void TearDown() {
    DropRing(&gState.ring);
    Services().dropProcessMutex(gState.storeMutex);
    gState.storeMutex = nullptr;
    DropPath(&gState.primaryPath);
    DropPath(&gState.backupPath);
}

// Serialises the threads of this process around the ring and the state
// record for one scope. Holds nothing when no initialisation ever made the
// mutex, and then nothing is initialised either.
class RingLock {
public:
    RingLock() : mutex_(gRingMutex.load(std::memory_order_acquire)) {
        if (mutex_ != nullptr) mutex_->enter(mutex_->handle);
    }
    ~RingLock() {
        if (mutex_ != nullptr) mutex_->leave(mutex_->handle);
    }
    RingLock(const RingLock&) = delete;
    RingLock& operator=(const RingLock&) = delete;

    // Whether the key store is open, seen under the lock.
    bool Initialised() const { return mutex_ != nullptr && gState.initialised; }

private:
    const RingMutex* mutex_;
};

// Serialises every process that uses the key-store files for one scope.
class StoreLock {
public:
    StoreLock() { Services().enterProcessMutex(gState.storeMutex); }
    ~StoreLock() { Services().leaveProcessMutex(gState.storeMutex); }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
};

// Takes a ring read from disk unless it is older than the one in memory,
// which would drop keys that texts may already use.
void Adopt(KeyRing* loaded) {
    if (loaded->generation >= gState.ring.generation) {
        ReplaceRing(&gState.ring, loaded);
    } else {
        VORN_LOG(kLogWarning, "key store on disk is older (generation %llu) than the ring in memory (%llu); kept the latter",
                 static_cast<unsigned long long>(loaded->generation),
                 static_cast<unsigned long long>(gState.ring.generation));
        DropRing(loaded);
    }
}

void LogReady() {
    const Key* active = ActiveKey(gState.ring);
    char created[32];
    FormatLocalTime(active->created, created, sizeof created);
    VORN_LOG(kLogInfo, "key store ready: %u keys, active key %u created %s, generation %llu", gState.ring.count,
             active->id, created, static_cast<unsigned long long>(gState.ring.generation));
}

}  // namespace
}  // namespace vorn

using namespace vorn;

extern "C" {

uint32_t PlimRegFuncEx(const CallbackTable* table) {
    // Under the lock, so that no getter reads the table while it changes.
    RingLock lock;
    const uint32_t status = Register(table, lock.Initialised());
    if (status == VORN_E_BUSY) VORN_LOG(kLogError, "PlimRegFuncEx: another table cannot replace the one in use");
    return status;
}

uint32_t PlimInitializeEx(int32_t kind, const KeyStoreFiles* files, void* /*reservedA*/, void* /*reservedB*/) {
    if (kind != 1 || files == nullptr || files->keyStorePath == nullptr || files->keyStoreBackPath == nullptr) {
        return VORN_E_BAD_ARGUMENT;
    }
    if (!IsRegistered()) return VORN_E_NOT_REGISTERED;
    uint32_t status = EnsureRingMutex();
    if (status != VORN_OK) return status;
    RingLock lock;
    if (lock.Initialised()) {
        const bool same = std::strcmp(files->keyStorePath, gState.primaryPath) == 0 &&
                          std::strcmp(files->keyStoreBackPath, gState.backupPath) == 0;
        return same ? VORN_OK : VORN_E_ALREADY_INITIALISED;
    }
    // A backup in the primary's place is no backup: one torn write would lose every key.
    if (std::strcmp(files->keyStorePath, files->keyStoreBackPath) == 0) {
        VORN_LOG(kLogError, "PlimInitializeEx: the backup path is the key-store path itself");
        return VORN_E_BAD_ARGUMENT;
    }
    gState.primaryPath = CopyPath(files->keyStorePath);
    gState.backupPath = CopyPath(files->keyStoreBackPath);
    if (gState.primaryPath == nullptr || gState.backupPath == nullptr) {
        TearDown();
        return VORN_E_NO_MEMORY;
    }
    if (Services().makeProcessMutex(&gState.storeMutex) != 1) {
        VORN_LOG(kLogError, "PlimInitializeEx: the process mutex could not be made");
        TearDown();
        return VORN_E_LOCK;
    }
    {
        StoreLock storeLock;
        status = LoadStore(Paths(), LoadMode::kCreateIfAbsent, &gState.ring, nullptr);
    }
    if (status != VORN_OK) {
        VORN_LOG(kLogError, "PlimInitializeEx: key store at %s not opened (status 0x%X)", files->keyStorePath,
                 status);
        TearDown();
        return status;
    }
    LogReady();
    gState.initialised = true;
    return VORN_OK;
}

uint32_t PlimFinalizeEx(void) {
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
    RingLock lock;
    if (!lock.Initialised()) return VORN_E_NOT_INITIALISED;
    const Key* found = FindKey(gState.ring, keyId);
    if (found == nullptr && keyId > HighestKeyId(gState.ring)) {
        // Another process may have rotated since we loaded: look at the files
        // again. Ids only grow, so a missing lower id (a forged text, or one
        // of another key store) is refused without holding up every other
        // caller on the files.
        KeyRing loaded{};
        uint32_t status;
        {
            StoreLock storeLock;
            status = LoadStore(Paths(), LoadMode::kRestore, &loaded, nullptr);
        }
        if (status != VORN_OK) return status;
        Adopt(&loaded);
        found = FindKey(gState.ring, keyId);
    }
    if (found == nullptr) return VORN_E_UNKNOWN_KEY;
    std::memcpy(key, found->bytes, VORN_KEY_BYTES);
    return VORN_OK;
}

uint32_t PlimGetKeyRingInfoEx(PlimKeyRingInfo* info) {
    if (info == nullptr) return VORN_E_BAD_ARGUMENT;
    RingLock lock;
    if (!lock.Initialised()) return VORN_E_NOT_INITIALISED;
    KeyRing loaded{};
    bool copiesMatch = false;
    uint32_t status;
    {
        StoreLock storeLock;
        status = LoadStore(Paths(), LoadMode::kReadOnly, &loaded, &copiesMatch);
    }
    if (status != VORN_OK) return status;
    Adopt(&loaded);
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
    RingLock lock;
    if (!lock.Initialised()) return VORN_E_NOT_INITIALISED;
    StoreLock storeLock;
    // Rotate what is on disk, not what this process last saw.
    KeyRing current{};
    uint32_t status = LoadStore(Paths(), LoadMode::kRestore, &current, nullptr);
    if (status != VORN_OK) return status;
    if (current.generation < gState.ring.generation) {
        DropRing(&current);
        VORN_LOG(kLogError, "PlimRotateKeyEx: key store on disk is older than the ring in memory; not rotated");
        return VORN_E_STORE_DAMAGED;
    }
    KeyRing next{};
    status = MakeRotatedRing(current, &next);
    DropRing(&current);
    if (status != VORN_OK) return status;
    bool primaryWritten = false;
    status = SaveStore(Paths(), next, &primaryWritten);
    if (!primaryWritten) {
        DropRing(&next);
        return status;
    }
    // The primary holds the new ring now, so it is the ring from here on even
    // when the backup could not follow (then the status says VORN_E_IO).
    const Key* active = ActiveKey(next);
    *newKeyId = active->id;
    char created[32];
    FormatLocalTime(active->created, created, sizeof created);
    VORN_LOG(kLogInfo, "key rotated: key %u active, created %s, generation %llu", active->id, created,
             static_cast<unsigned long long>(next.generation));
    ReplaceRing(&gState.ring, &next);
    return status;
}

}  // extern "C"
