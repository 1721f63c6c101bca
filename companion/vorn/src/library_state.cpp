/*
 * Keeps the process's one state record and the two custody texts beside it. TakePaths copies the
 * caller's paths, derives the lock file's name from the primary one and ends by making the store
 * locks; TearDown undoes this and empties the ring. Nothing here takes a mutex, so the caller must
 * already hold both.
 */
#include "library_state.h"

#include <cstring>

#include "fingerprint_cache.h"
#include "home_sync.h"
#include "locks.h"
#include "ring_notice.h"
#include "rotation_policy.h"
#include "services.h"

namespace vorn {
namespace {

constexpr const char kLockSuffix[] = ".lock";

char* CopyPath(const char* path, const char* suffix) {
    const std::size_t length = std::strlen(path);
    // The second copy takes the suffix with its NUL: "/k/store" and ".lock" give size 14, copied
    // as 8 and then 6 bytes.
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

}  // namespace

State gState;
char gCreationCustody[kMaxCustodyText + 1];
char gFailedCustody[kMaxCustodyText + 1];

StorePaths Paths() { return StorePaths{gState.primaryPath, gState.backupPath}; }

// Compares the text byte for byte, so two spellings of one file count as different. Both paths
// must be set.
bool SamePaths(const KeyStoreFiles& files) {
    return std::strcmp(files.keyStorePath, gState.primaryPath) == 0 &&
           std::strcmp(files.keyStoreBackPath, gState.backupPath) == 0;
}

std::uint32_t TakePaths(const KeyStoreFiles& files) {
    gState.primaryPath = CopyPath(files.keyStorePath, "");
    gState.backupPath = CopyPath(files.keyStoreBackPath, "");
    gState.lockPath = CopyPath(files.keyStorePath, kLockSuffix);
    // Copies that did succeed stay in the record for TearDown; DropPath skips the null ones.
    if (gState.primaryPath == nullptr || gState.backupPath == nullptr || gState.lockPath == nullptr) {
        return VORN_E_NO_MEMORY;
    }
    return MakeStoreLocks();
}

void TearDown() {
    DropRing(&gState.ring);
    NoteRingChanged();
    ForgetRotationDue();
    ForgetHome();
    DropStoreLocks();
    gState.readOnly = false;
    ForgetFingerprints();
    DropPath(&gState.primaryPath);
    DropPath(&gState.backupPath);
    DropPath(&gState.lockPath);
}

}  // namespace vorn
