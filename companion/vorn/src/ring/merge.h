// Two rings of one ring id that hosts took apart (an asynchronous failover,
// a restored dump, a partition) made into one that holds both: nothing any
// host encrypted under is lost, and nothing either dropped comes back.
// Pure: no files, no home, no log but a full ring's.
#ifndef VORN_RING_MERGE_H
#define VORN_RING_MERGE_H

#include <cstdint>

#include "ring/key_ring.h"

namespace vorn {

// merged = the union of a and b, the same whichever host merges them and in
// which order (but for home and ring name, a's): drop records of both; every
// key of either, by id and bytes, but those a drop record names; a key both
// hold keeps its earliest creation and is retired when either retired it;
// of several keys under one id the earliest made (then the lowest
// fingerprint) is the key and the others its twins, retired. The key at the
// highest id is the active one, every other retired (at now when it was
// active). Custody and period come from the ring of the higher generation (a
// merge never undoes a rewrap), the lower custody text between equal ones;
// the generation is one above both; the custody's identity is kept when
// either keeps it. VORN_OK, VORN_E_NO_MEMORY,
// VORN_E_RING_FULL (more keys or twins than a ring holds, or no generation
// above both), VORN_E_STORE_DAMAGED (nothing is left).
std::uint32_t MergeRings(const KeyRing& a, const KeyRing& b, std::int64_t now, KeyRing* merged);

// The id of a key or twin of other that ring neither holds nor has a drop
// record of, or of a drop record of other that ring lacks; 0 when ring holds
// everything of other. UINT32_MAX when there is no memory to tell.
std::uint32_t Lacks(const KeyRing& ring, const KeyRing& other);

// Whether a and b hold the same keys, twins and drop records, whatever their
// generations, states and texts: a merge that adds nothing writes nothing.
bool SameContent(const KeyRing& a, const KeyRing& b);

// Whether the row's ring cannot simply replace the cache's: it lacks
// something the cache holds, or is older.
bool NeedsMerge(const KeyRing& row, const KeyRing& cache);

}  // namespace vorn

#endif
