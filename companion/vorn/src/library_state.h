// The library's one state record: the key store this process has open, its
// paths and locks, and the ring in memory. It changes only under both thread
// mutexes (locks.h), so either one is enough to read it.
#ifndef VORN_LIBRARY_STATE_H
#define VORN_LIBRARY_STATE_H

#include <cstdint>

#include "custody/custody.h"
#include "ring/key_ring.h"
#include "store/key_store.h"
#include "vorn.h"

namespace vorn {

struct State {
    bool initialised = false;
    bool readOnly = false;        // this process may only read the store: nothing is written
    void* processMutex = nullptr;
    void* storeLock = nullptr;    // null when the store is read without a lock
    char* primaryPath = nullptr;
    char* backupPath = nullptr;
    char* lockPath = nullptr;
    KeyRing ring{};
    std::uint32_t restoredBefore = 0;  // RestoredCopies() when initialisation began
};

extern State gState;

// The custody a store made by initialisation is sealed under; empty for none.
// Set before initialisation, read under the work mutex.
extern char gCreationCustody[kMaxCustodyText + 1];

// The custody of the store that the last initialisation could not open
// (empty when it opened, or failed before a copy was taken), so that
// PlimGetCustodyEx can tell the host which key, file or token to look at.
// Under the work mutex.
extern char gFailedCustody[kMaxCustodyText + 1];

StorePaths Paths();

// Whether files names the two paths of the store that is open.
bool SamePaths(const KeyStoreFiles& files);

// Fills the state record's paths and makes the locks for the store at files;
// TearDown gives them back.
std::uint32_t TakePaths(const KeyStoreFiles& files);

// Gives back everything initialisation made but the thread mutexes, in
// reverse order. Runs under both of them.
void TearDown();

}  // namespace vorn

#endif
