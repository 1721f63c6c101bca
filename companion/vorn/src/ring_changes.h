// The changes a caller makes to the key store: a rotation, a move to another
// custody, a new rotation period, dropped keys. Each is one rewrite of both
// files from what they hold (store_rewrite.h), logged once the primary holds
// it. The caller holds the work mutex, with the store initialised and
// Writable.
#ifndef VORN_RING_CHANGES_H
#define VORN_RING_CHANGES_H

#include <cstdint>

#include "ring/key_ring.h"

namespace vorn {

// Logs next, a ring with a new active key, as what says.
void LogRotated(const char* what, const KeyRing& next);

// A new active key, the old one retired; its id goes to *newKeyId.
std::uint32_t RotateKey(std::uint32_t* newKeyId);

// The same keys, one generation on, sealed under custody (empty for none)
// once the custody policy allows it and the custody is ready.
std::uint32_t Rewrap(const char* custody);

// The rotation period set to seconds (0 for none); no key changes.
std::uint32_t SetRotationPeriod(std::int64_t seconds);

// The keys with the count ids given (count above 0) gone from the ring;
// *removed (0 on entry) counts those that went. Nothing goes when one is the
// active key or was never in the ring.
std::uint32_t DropKeys(const std::uint32_t* ids, std::uint32_t count, std::uint32_t* removed);

}  // namespace vorn

#endif
