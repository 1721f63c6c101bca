// The fingerprint cache: both copies' fingerprints when last read, so that a
// lookup of an id above the highest can tell "nothing changed" with two stats
// instead of two reads under the store lock. Kept under both thread mutexes,
// like the state record.
#ifndef VORN_FINGERPRINT_CACHE_H
#define VORN_FINGERPRINT_CACHE_H

#include <cstdint>

#include "ring/key_ring.h"
#include "store/key_store.h"

namespace vorn {

using Fingerprints = std::uint64_t[2][4];

// Both copies' fingerprints now; all zero for a copy that is not there.
void TakeFingerprints(Fingerprints out);

// Keeps the files' fingerprints now as those of the ring in memory; without
// trust (known is false) the next lookup above the highest reads again.
// Takes the ring mutex; the caller holds the work mutex.
void RecordFingerprints(const Fingerprints now, bool known);

// Whether the files are as they were when the ring in memory was read from
// them, as far as their fingerprints tell. The caller holds a thread mutex.
bool FilesUnchanged();

// Forgets the fingerprints; under both thread mutexes.
void ForgetFingerprints();

// Loads the store, under the store lock the caller holds, and keeps the
// files' fingerprints. Under the lock nobody else writes meanwhile, and what
// the load restored holds the same ring; without it (a store read only) a
// writer may have come between, so they are kept only when they are what
// they were before the read.
std::uint32_t LoadFingerprinted(LoadMode mode, KeyRing* ring, bool* copiesMatch, const char* creationCustody,
                                const char* knownCustody);

}  // namespace vorn

#endif
