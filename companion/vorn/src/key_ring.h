// The in-memory key ring: keys with an id, a creation time and a state. The
// key array lives in memory from allocSecret (locked, kept out of core
// dumps) and is wiped when dropped.
#ifndef VORN_KEY_RING_H
#define VORN_KEY_RING_H

#include <cstddef>
#include <cstdint>

#include "custody.h"
#include "vorn.h"

namespace vorn {

enum KeyState : std::uint8_t { kKeyActive = 1, kKeyRetired = 2 };

// Largest number of keys one ring holds; a rotation beyond it is refused.
// Daily rotation takes 44 years to fill it.
constexpr std::uint32_t kMaxKeys = 16384;
constexpr std::size_t kRingIdBytes = 16;

struct Key {
    std::uint32_t id;
    std::uint8_t state;
    std::int64_t created;
    unsigned char bytes[VORN_KEY_BYTES];
};

struct KeyRing {
    std::uint64_t generation;  // rises with every write of the key store
    unsigned char ringId[kRingIdBytes];  // random; tells one key store from another
    std::uint32_t count;
    Key* keys;
    // The custody text the ring is sealed under when written; empty for none.
    char custody[kMaxCustodyText + 1];
    // Kept by IndexRing, so that lookups cost no walk over every key.
    std::uint32_t activeIndex;  // where the active key is; count when there is none
    std::uint32_t highestId;
    bool ascending;             // ids rise with the index, as rotations add them
};

inline bool IsSealed(const KeyRing& ring) { return ring.custody[0] != '\0'; }

// Space for count keys, zero-filled; VORN_OK or VORN_E_NO_MEMORY.
std::uint32_t AllocateRing(KeyRing* ring, std::uint32_t count);
// Wipes and frees the keys; the ring is empty afterwards.
void DropRing(KeyRing* ring);
// Moves from into to, dropping what to held.
void ReplaceRing(KeyRing* to, KeyRing* from);

// Fills the ring's index from its keys, in one pass over them (a sort only
// for ids that do not rise, which no rotation makes). False when an id
// appears twice.
bool IndexRing(KeyRing* ring);

// A binary search where ids rise; a walk otherwise.
const Key* FindKey(const KeyRing& ring, std::uint32_t id);
const Key* ActiveKey(const KeyRing& ring);
// The largest key id in the ring; 0 for an empty ring. Ids only grow: a
// rotation adds the next one above it.
std::uint32_t HighestKeyId(const KeyRing& ring);

// A first ring: one active key with id 1, generation 1.
std::uint32_t MakeFirstRing(KeyRing* ring);
// next = ring with every key retired and a new active key added, generation + 1.
// VORN_E_RING_FULL when the ring holds kMaxKeys keys, or its highest id or its
// generation is at its largest value.
std::uint32_t MakeRotatedRing(const KeyRing& ring, KeyRing* next);

}  // namespace vorn

#endif
