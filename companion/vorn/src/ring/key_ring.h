// ring/ owns the key ring as data (its keys, drop records and limits) and the merge of two rings;
// it calls custody/ and vorn's services, and knows nothing of the files, the home or the ring in use.
//
// The in-memory key ring: keys with an id, a creation time and a state, and
// the store's rotation period. The key array lives in memory from
// allocSecret (locked, kept out of core dumps) and is wiped when dropped.
//
// A key is active (it encrypts; exactly one is), then retired by a rotation
// (it only decrypts), and at last dropped: removed from the ring, its bytes
// destroyed. Ids are given out one after another and never again, so an id
// at or below the highest given out that is not in the ring was dropped.
//
// A ring with a home only grows until a drop: hosts that took different
// rings of it (a failover, a restored dump) merge them (ring/merge.h). So it
// also keeps twins, further keys that a fork made under an id the ring holds
// already (always retired; a text under one opens under whichever
// authenticates it), and a drop record of every key dropped from it, so that
// a merge never brings a dropped key back.
#ifndef VORN_KEY_RING_H
#define VORN_KEY_RING_H

#include <cstddef>
#include <cstdint>

#include "custody/custody.h"
#include "vorn.h"

namespace vorn {

enum KeyState : std::uint8_t { kKeyActive = 1, kKeyRetired = 2 };

// Largest number of keys one ring holds; a rotation beyond it is refused.
// Daily rotation takes 44 years to fill it.
constexpr std::uint32_t kMaxKeys = 16384;
constexpr std::size_t kRingIdBytes = 16;
// Twins and drop records a ring keeps at most each; beyond it the drop
// records of the lowest ids are forgotten (logged).
constexpr std::uint32_t kMaxTwins = kMaxKeys;
constexpr std::uint32_t kMaxDropRecords = kMaxKeys;
// A key's fingerprint: the first bytes of SHA-256 over a fixed label and the
// key, which tells two keys apart and reveals nothing of either.
constexpr std::size_t kFingerprintBytes = 16;

struct Key {
    std::uint32_t id;
    std::uint8_t state;
    std::int64_t created;
    std::int64_t retired;  // when a rotation retired it; 0 while active, or when unknown
    unsigned char bytes[VORN_KEY_BYTES];
};

// A dropped key: its id and fingerprint.
struct DropRecord {
    std::uint32_t id;
    unsigned char fingerprint[kFingerprintBytes];
};

struct KeyRing {
    std::uint64_t generation;  // rises with every write of the key store
    unsigned char ringId[kRingIdBytes];  // random; tells one key store from another
    std::int64_t rotationPeriod;  // seconds; 0 for none
    std::uint32_t count;
    Key* keys;
    // The custody text the ring is sealed under when written; empty for none.
    char custody[kMaxCustodyText + 1];
    // The home of a sealed ring (a libpq connection string) and its ring
    // name with settings ("payments;refresh=5"); both empty for none.
    char home[kMaxHomeText + 1];
    char ringName[kMaxRingName + 1];
    // Kept by IndexRing, so that lookups cost no walk over every key.
    std::uint32_t activeIndex;  // where the active key is; count when there is none
    std::uint32_t highestId;    // the highest id ever given out: never below any id in the ring
    bool ascending;             // ids rise with the index, as rotations add them
    // Keys a fork made under ids that keys holds (allocSecret, retired), ids
    // not falling; and the drop records (Allocate), by id then fingerprint.
    std::uint32_t twinCount;
    Key* twins;
    std::uint32_t dropCount;
    DropRecord* drops;
    // Its fleet names the custody key file by more than one path: the store
    // then carries the key's fingerprint (format 6), by which each host finds
    // the key under its own path. Once set it stays, through takes and merges.
    bool custodyIdentity;
};

inline bool IsSealed(const KeyRing& ring) { return ring.custody[0] != '\0'; }
inline bool HasHome(const KeyRing& ring) { return ring.home[0] != '\0'; }

// Space for count keys, zero-filled; VORN_OK or VORN_E_NO_MEMORY.
std::uint32_t AllocateRing(KeyRing* ring, std::uint32_t count);
// Space for twins and drop records besides the keys, zero-filled; VORN_OK or
// VORN_E_NO_MEMORY (the ring keeps its keys).
std::uint32_t AllocateExtras(KeyRing* ring, std::uint32_t twins, std::uint32_t drops);
// Wipes and frees the keys, twins and drop records; the ring is empty afterwards.
void DropRing(KeyRing* ring);
// Moves from into to, dropping what to held.
void ReplaceRing(KeyRing* to, KeyRing* from);

// Fills the ring's index from its keys, in one pass over them (a sort only
// for ids that do not rise, which no rotation makes). highestId is kept when
// it is above every id, as a store that dropped its newest ids says; twins
// and drop records count among the ids given out. False when an id appears
// twice among the keys.
bool IndexRing(KeyRing* ring);

// A binary search where ids rise; a walk otherwise.
const Key* FindKey(const KeyRing& ring, std::uint32_t id);
// The twin at index (0 first) of the twins under id; null for none.
const Key* FindTwin(const KeyRing& ring, std::uint32_t id, std::uint32_t index);
// The fingerprint of key into out; false for no memory.
bool Fingerprint(const Key& key, unsigned char (&out)[kFingerprintBytes]);
const Key* ActiveKey(const KeyRing& ring);
// Puts count records into ring's drop records (replacing them): sorted,
// each once, the lowest ids forgotten beyond kMaxDropRecords (logged).
// VORN_OK or VORN_E_NO_MEMORY.
std::uint32_t SetDropRecords(KeyRing* ring, const DropRecord* records, std::uint32_t count);
// Whether ring holds a drop record of key (id and fingerprint).
bool DropRecorded(const KeyRing& ring, std::uint32_t id, const unsigned char (&fingerprint)[kFingerprintBytes]);

// The largest key id ever given out; 0 for an empty ring. Ids only grow: a
// rotation adds the next one above it.
std::uint32_t HighestKeyId(const KeyRing& ring);

// Whether id was ever given out in this ring: from 1 to the highest. Such an
// id that the ring no longer holds was dropped.
bool GivenOut(const KeyRing& ring, std::uint32_t id);

// Whether the active key is older than the ring's rotation period at now.
bool RotationDue(const KeyRing& ring, std::int64_t now);
// When the active key becomes older than the period; INT64_MAX for none.
std::int64_t RotationDueAt(const KeyRing& ring);

// A first ring: one active key with id 1, generation 1.
std::uint32_t MakeFirstRing(KeyRing* ring);
// next = ring with every key retired and a new active key added, generation + 1.
// VORN_E_RING_FULL when the ring holds kMaxKeys keys, or its highest id or its
// generation is at its largest value.
std::uint32_t MakeRotatedRing(const KeyRing& ring, KeyRing* next);

// next = ring without the keys whose ids are in drop (sorted, count ids),
// generation + 1; *removed counts the keys that went, twins under those ids
// with them. A ring with a home keeps a drop record of each. Ids not in the
// ring are skipped, and when none is in it next stays empty: nothing to
// write. The caller has checked that none is the active key.
std::uint32_t MakeRingWithout(const KeyRing& ring, const std::uint32_t* drop, std::uint32_t count, KeyRing* next,
                              std::uint32_t* removed);

// next = the same keys, generation + 1 (a rewrap, a new period).
// VORN_E_RING_FULL when the generation is at its largest value.
std::uint32_t MakeNextGeneration(KeyRing* ring, KeyRing* next);

// Describes the ring's keys into keys (ring.count records), ids rising; no
// key material.
void DescribeKeys(const KeyRing& ring, PlimKeyInfo* keys);

}  // namespace vorn

#endif
