// The key store this process has open: opening it, making one, and keeping
// the ring in memory in step with what the files hold.
#ifndef VORN_STORE_SESSION_H
#define VORN_STORE_SESSION_H

#include <cstdint>

#include "ring/key_ring.h"
#include "store/key_store.h"
#include "vorn.h"

namespace vorn {

// Opens the store at files into the state record, which must be empty: the
// ring, as initialisation loads it (or makes it, sealed under the creation
// custody), becomes the ring in memory. Logged either way; a failure leaves
// the state record empty again. The caller holds the work mutex.
std::uint32_t OpenStore(const KeyStoreFiles& files);

// Makes a new store at files, sealed under custody (empty for none). The
// caller holds the work mutex, with nothing initialised.
std::uint32_t CreateStoreAt(const KeyStoreFiles& files, const char* custody);

// Makes from the ring in memory, under the ring mutex that the caller holds.
void InstallRing(KeyRing* from);

// Reads the store under the store lock; the mode is narrowed to a read for a
// process that may only read.
std::uint32_t LoadLocked(LoadMode mode, KeyRing* ring, bool* copiesMatch);

// Takes a ring read from disk unless it is older than the one in memory,
// which would drop keys that texts may already use. Runs under the work mutex.
void Adopt(KeyRing* loaded);

// Reads the files again, writing nothing, and takes what they hold, for a
// caller that reports on the store. Runs under the work mutex.
std::uint32_t ReadAgain(bool* copiesMatch);

}  // namespace vorn

#endif
