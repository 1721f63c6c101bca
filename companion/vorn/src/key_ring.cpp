/*
 * Builds, indexes, searches and releases key rings in memory. A ring owns three blocks (keys,
 * twins, drop records), and a change makes a successor with the generation one higher instead of
 * editing the ring in place. Building starts with AllocateRing, which zeroes the struct, then
 * fills in keys, extras and attributes, and ends with IndexRing, which sets the active index, the
 * ascending flag and the highest id that the lookups and the next rotation rely on. The highest id
 * outlives dropped keys, so that no id is given out twice. No lock is taken here.
 */
#include "key_ring.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "seal.h"
#include "services.h"

namespace vorn {
namespace {

// Key bytes come from fillRandom into a scratch block; the scratch is
// overwritten with fresh entropy and then wiped, so no copy is left behind.
// The scratch is key memory too: on the stack it would be one more copy.
std::uint32_t NewKey(Key* key, std::uint32_t id) {
    // The random bytes are checked before key is touched, so a failed call leaves *key as it was.
    SecretKey<VORN_KEY_BYTES> scratch;
    if (scratch.bytes == nullptr) return VORN_E_NO_MEMORY;
    const CallbackTable& services = Services();
    if (services.fillRandom(scratch.bytes, VORN_KEY_BYTES) != 1) return VORN_E_RANDOM;
    key->id = id;
    key->state = kKeyActive;
    key->created = Now();
    key->retired = 0;
    std::memcpy(key->bytes, scratch.bytes, VORN_KEY_BYTES);
    services.scrubEntropy(scratch.bytes, VORN_KEY_BYTES);
    return VORN_OK;
}

// Orders by id, then by fingerprint, because one id can have several records: twins share an id
// but differ in their bytes. SetDropRecords sorts with this order and DropRecorded searches with
// it, so both must use the same one.
bool RecordBefore(const DropRecord& a, const DropRecord& b) {
    return a.id != b.id ? a.id < b.id : std::memcmp(a.fingerprint, b.fingerprint, kFingerprintBytes) < 0;
}

// Has to agree with RecordBefore: std::unique removes only neighbours, and equal records are
// neighbours only when the sort treats them as equal too.
bool SameRecord(const DropRecord& a, const DropRecord& b) {
    return a.id == b.id && std::memcmp(a.fingerprint, b.fingerprint, kFingerprintBytes) == 0;
}

// The twins and drop records of ring into next, which has its keys.
std::uint32_t CopyExtras(const KeyRing& ring, KeyRing* next) {
    // next gets blocks of its own, so either ring can be dropped without the other. The copy keeps
    // the order, which FindTwin and DropRecorded search by.
    const std::uint32_t status = AllocateExtras(next, ring.twinCount, ring.dropCount);
    if (status != VORN_OK) return status;
    if (ring.twinCount != 0) std::memcpy(next->twins, ring.twins, sizeof(Key) * ring.twinCount);
    if (ring.dropCount != 0) std::memcpy(next->drops, ring.drops, sizeof(DropRecord) * ring.dropCount);
    return VORN_OK;
}

// Everything of a ring but its keys, for the ring that follows it.
void CopyAttributes(const KeyRing& ring, KeyRing* next) {
    // The callers refuse a generation of UINT64_MAX beforehand, so this cannot wrap to 0. The
    // highest id and the active index are not copied here: the callers and IndexRing set them.
    next->generation = ring.generation + 1;
    std::memcpy(next->ringId, ring.ringId, kRingIdBytes);
    std::memcpy(next->custody, ring.custody, sizeof next->custody);
    std::memcpy(next->home, ring.home, sizeof next->home);
    std::memcpy(next->ringName, ring.ringName, sizeof next->ringName);
    next->rotationPeriod = ring.rotationPeriod;
    next->custodyIdentity = ring.custodyIdentity;
}

}  // namespace

// Overwrites *ring without releasing anything, so it must not own blocks yet. On failure the
// struct stays zeroed, which lets a caller pass it to DropRing all the same.
std::uint32_t AllocateRing(KeyRing* ring, std::uint32_t count) {
    std::memset(ring, 0, sizeof *ring);
    ring->keys = static_cast<Key*>(AllocateSecret(sizeof(Key) * count));
    if (ring->keys == nullptr) return VORN_E_NO_MEMORY;
    ring->count = count;
    return VORN_OK;
}

// Both new blocks are obtained before the old ones are released, so running out of memory leaves
// the ring's present twins and records intact.
std::uint32_t AllocateExtras(KeyRing* ring, std::uint32_t twins, std::uint32_t drops) {
    Key* twinKeys = twins == 0 ? nullptr : static_cast<Key*>(AllocateSecret(sizeof(Key) * twins));
    auto* records = drops == 0 ? nullptr : static_cast<DropRecord*>(Allocate(sizeof(DropRecord) * drops));
    if ((twins != 0 && twinKeys == nullptr) || (drops != 0 && records == nullptr)) {
        ReleaseSecret(twinKeys, sizeof(Key) * twins);
        Release(records, sizeof(DropRecord) * drops);
        return VORN_E_NO_MEMORY;
    }
    if (records != nullptr) std::memset(records, 0, sizeof(DropRecord) * drops);
    ReleaseSecret(ring->twins, sizeof(Key) * ring->twinCount);
    Release(ring->drops, sizeof(DropRecord) * ring->dropCount);
    ring->twins = twinKeys;
    ring->twinCount = twins;
    ring->drops = records;
    ring->dropCount = drops;
    return VORN_OK;
}

// The blocks go first because their pointers and sizes are in the struct, which is then zeroed and
// owns nothing afterwards.
void DropRing(KeyRing* ring) {
    ReleaseSecret(ring->keys, sizeof(Key) * ring->count);
    ReleaseSecret(ring->twins, sizeof(Key) * ring->twinCount);
    Release(ring->drops, sizeof(DropRecord) * ring->dropCount);
    OPENSSL_cleanse(ring, sizeof *ring);
}

// A move: to must be a valid or zeroed ring, since its blocks are released first. Zeroing from
// leaves a single owner of the blocks, so that a later DropRing of from does not release them
// again.
void ReplaceRing(KeyRing* to, KeyRing* from) {
    DropRing(to);
    std::memcpy(to, from, sizeof *to);
    std::memset(from, 0, sizeof *from);
}

// False means a repeated id, or no memory to check for one; the index fields are set by then in
// either case. The highest id is only ever raised, so a caller that knows of a higher one sets it
// before the call.
bool IndexRing(KeyRing* ring) {
    // An index equal to count means no active key, which ActiveKey turns into null. If several
    // keys are active, the first one wins.
    ring->activeIndex = ring->count;
    ring->ascending = true;
    for (std::uint32_t i = 0; i < ring->count; ++i) {
        const Key& key = ring->keys[i];
        if (key.state == kKeyActive && ring->activeIndex == ring->count) ring->activeIndex = i;
        // An equal id clears the flag as well, so ids 1, 4, 4 go on to the check for repeats
        // below.
        if (i > 0 && key.id <= ring->keys[i - 1].id) ring->ascending = false;
        if (key.id > ring->highestId) ring->highestId = key.id;
    }
    // A fork's twins and the dropped keys were given out too: no rotation makes their ids again.
    for (std::uint32_t i = 0; i < ring->twinCount; ++i) {
        if (ring->twins[i].id > ring->highestId) ring->highestId = ring->twins[i].id;
    }
    for (std::uint32_t i = 0; i < ring->dropCount; ++i) {
        if (ring->drops[i].id > ring->highestId) ring->highestId = ring->drops[i].id;
    }
    if (ring->ascending || ring->count < 2) return true;  // rising ids cannot repeat
    auto* ids = static_cast<std::uint32_t*>(Allocate(sizeof(std::uint32_t) * ring->count));
    if (ids == nullptr) return false;
    // Ids are sorted in a copy, so the keys keep their places and activeIndex stays right.
    for (std::uint32_t i = 0; i < ring->count; ++i) ids[i] = ring->keys[i].id;
    std::sort(ids, ids + ring->count);
    const bool unique = std::adjacent_find(ids, ids + ring->count) == ids + ring->count;
    Release(ids, sizeof(std::uint32_t) * ring->count);
    return unique;
}

// The pointer leads into the ring's own block and is good only until the ring is dropped or
// replaced. Rings whose ids do not rise are searched one by one, as a binary search would miss
// keys there.
const Key* FindKey(const KeyRing& ring, std::uint32_t id) {
    if (ring.ascending) {
        const Key* begin = ring.keys;
        const Key* end = begin + ring.count;
        const Key* found = std::lower_bound(begin, end, id, [](const Key& k, std::uint32_t v) { return k.id < v; });
        return found != end && found->id == id ? found : nullptr;
    }
    for (std::uint32_t i = 0; i < ring.count; ++i) {
        if (ring.keys[i].id == id) return &ring.keys[i];
    }
    return nullptr;
}

// Twins are sorted by id, and index counts among those with the same id. With twin ids 3, 3, 7, id
// 3 at index 1 is the second entry; index 2 lands on 7 and gives null, which ends a caller's walk.
const Key* FindTwin(const KeyRing& ring, std::uint32_t id, std::uint32_t index) {
    const Key* begin = ring.twins;
    const Key* end = begin + ring.twinCount;
    if (begin == nullptr) return nullptr;
    const Key* first = std::lower_bound(begin, end, id, [](const Key& k, std::uint32_t v) { return k.id < v; });
    if (static_cast<std::uint32_t>(end - first) <= index) return nullptr;
    return first[index].id == id ? &first[index] : nullptr;
}

bool Fingerprint(const Key& key, unsigned char (&out)[kFingerprintBytes]) {
    static_assert(kFingerprintBytes == kKeyNameBytes && VORN_KEY_BYTES == kSealKeyBytes, "a key's name");
    return NameKey("vorn key fingerprint v1", key.bytes, out);
}

// Takes records in any order, repeats included, and works on a copy, so records may be the ring's
// own list. If the final allocation fails, the ring is left with no records at all.
std::uint32_t SetDropRecords(KeyRing* ring, const DropRecord* records, std::uint32_t count) {
    auto* sorted = count == 0 ? nullptr : static_cast<DropRecord*>(Allocate(sizeof(DropRecord) * count));
    if (count != 0 && sorted == nullptr) return VORN_E_NO_MEMORY;
    if (count != 0) std::memcpy(sorted, records, sizeof(DropRecord) * count);
    std::sort(sorted, sorted + count, RecordBefore);
    const std::uint32_t unique = static_cast<std::uint32_t>(std::unique(sorted, sorted + count, SameRecord) - sorted);
    // The sort puts the lowest ids first and the copy below starts at unique - kept, so the
    // records with the highest ids survive. With 3 more than the limit, sorted[0] to sorted[2] are
    // forgotten.
    const std::uint32_t kept = unique > kMaxDropRecords ? kMaxDropRecords : unique;
    if (kept < unique) {
        VORN_LOG(kLogWarning, "the key ring keeps at most %u drop records: those of keys %u to %u are forgotten, "
                              "and a merge with a ring that still holds such a key brings it back",
                 kMaxDropRecords, sorted[0].id, sorted[unique - kept - 1].id);
    }
    Release(ring->drops, sizeof(DropRecord) * ring->dropCount);
    ring->drops = nullptr;
    ring->dropCount = 0;
    std::uint32_t status = VORN_OK;
    if (kept != 0) {
        ring->drops = static_cast<DropRecord*>(Allocate(sizeof(DropRecord) * kept));
        if (ring->drops == nullptr) {
            status = VORN_E_NO_MEMORY;
        } else {
            std::memcpy(ring->drops, sorted + (unique - kept), sizeof(DropRecord) * kept);
            ring->dropCount = kept;
        }
    }
    Release(sorted, sizeof(DropRecord) * count);
    return status;
}

// Both id and fingerprint must match: a different key under a dropped id does not count as
// dropped.
bool DropRecorded(const KeyRing& ring, std::uint32_t id, const unsigned char (&fingerprint)[kFingerprintBytes]) {
    if (ring.dropCount == 0) return false;
    DropRecord wanted{};
    wanted.id = id;
    std::memcpy(wanted.fingerprint, fingerprint, kFingerprintBytes);
    return std::binary_search(ring.drops, ring.drops + ring.dropCount, wanted, RecordBefore);
}

const Key* ActiveKey(const KeyRing& ring) {
    return ring.activeIndex < ring.count ? &ring.keys[ring.activeIndex] : nullptr;
}

std::uint32_t HighestKeyId(const KeyRing& ring) { return ring.highestId; }

std::uint32_t MakeFirstRing(KeyRing* ring) {
    std::uint32_t status = AllocateRing(ring, 1);
    if (status != VORN_OK) return status;
    ring->generation = 1;
    // fillEntropy fills the buffer its first argument points to.
    void* ringId = ring->ringId;
    // The key is made only once the ring id is filled; a failure of either drops the half-made
    // ring.
    if (Services().fillEntropy(&ringId, kRingIdBytes) != 1) status = VORN_E_RANDOM;
    if (status == VORN_OK) status = NewKey(&ring->keys[0], 1);
    if (status != VORN_OK) {
        DropRing(ring);
        return status;
    }
    ring->highestId = 1;
    IndexRing(ring);
    return VORN_OK;
}

// On VORN_E_RING_FULL next is untouched, and on a later failure it is dropped, so a caller has a
// ring to release only after VORN_OK.
std::uint32_t MakeRotatedRing(const KeyRing& ring, KeyRing* next) {
    // Ids and generations only grow; one that wrapped would make the new
    // ring unreadable (id 0), or older than the copy it replaces.
    if (ring.count >= kMaxKeys || HighestKeyId(ring) == UINT32_MAX || ring.generation == UINT64_MAX) {
        return VORN_E_RING_FULL;
    }
    std::uint32_t status = AllocateRing(next, ring.count + 1);
    if (status == VORN_OK) status = CopyExtras(ring, next);
    if (status != VORN_OK) {
        DropRing(next);
        return status;
    }
    CopyAttributes(ring, next);
    const std::int64_t now = Now();
    for (std::uint32_t i = 0; i < ring.count; ++i) {
        next->keys[i] = ring.keys[i];
        // Tested before the state is overwritten, so that only the key active until now gets the
        // present time and keys retired earlier keep theirs.
        if (next->keys[i].state == kKeyActive) next->keys[i].retired = now;
        next->keys[i].state = kKeyRetired;
    }
    // Counts from the highest id ever given out, not from the last key: with keys 1 to 3 left and
    // 5 dropped, the new key is 6. Placed last, it keeps rising ids rising.
    status = NewKey(&next->keys[ring.count], HighestKeyId(ring) + 1);
    if (status != VORN_OK) {
        DropRing(next);
        return status;
    }
    next->highestId = next->keys[ring.count].id;
    IndexRing(next);
    return VORN_OK;
}

// drop must be sorted by rising id, as it is searched by halves. Twins under a dropped id go too,
// but *removed counts keys only.
std::uint32_t MakeRingWithout(const KeyRing& ring, const std::uint32_t* drop, std::uint32_t count, KeyRing* next,
                              std::uint32_t* removed) {
    *removed = 0;
    const auto dropped = [drop, count](const Key& key) { return std::binary_search(drop, drop + count, key.id); };
    std::uint32_t twinsGone = 0;
    for (std::uint32_t i = 0; i < ring.count; ++i) {
        if (dropped(ring.keys[i])) ++*removed;
    }
    for (std::uint32_t i = 0; i < ring.twinCount; ++i) {
        if (dropped(ring.twins[i])) ++twinsGone;
    }
    // With no key to remove next is not written at all, so a caller must look at *removed before
    // using it.
    if (*removed == 0) return VORN_OK;
    if (ring.generation == UINT64_MAX) return VORN_E_RING_FULL;
    std::uint32_t status = AllocateRing(next, ring.count - *removed);
    if (status == VORN_OK) status = AllocateExtras(next, ring.twinCount - twinsGone, 0);
    // A ring shared through a home remembers what went, so that no merge with
    // a host that still holds it brings it back.
    const std::uint32_t records = HasHome(ring) ? ring.dropCount + *removed + twinsGone : 0;
    auto* recorded = records == 0 ? nullptr : static_cast<DropRecord*>(Allocate(sizeof(DropRecord) * records));
    if (status == VORN_OK && records != 0 && recorded == nullptr) status = VORN_E_NO_MEMORY;
    std::uint32_t noted = 0;
    const auto note = [&](const Key& key) {
        if (recorded == nullptr) return true;
        recorded[noted].id = key.id;
        return Fingerprint(key, recorded[noted++].fingerprint);
    };
    if (status == VORN_OK && recorded != nullptr && ring.dropCount != 0) {
        std::memcpy(recorded, ring.drops, sizeof(DropRecord) * ring.dropCount);
    }
    // New records go behind the old ones copied above; with 4 of those, the first new one is
    // recorded[4].
    noted = ring.dropCount;
    std::uint32_t kept = 0;
    std::uint32_t twinsKept = 0;
    for (std::uint32_t i = 0; status == VORN_OK && i < ring.count; ++i) {
        if (!dropped(ring.keys[i])) {
            next->keys[kept++] = ring.keys[i];
        } else if (!note(ring.keys[i])) {
            status = VORN_E_NO_MEMORY;
        }
    }
    for (std::uint32_t i = 0; status == VORN_OK && i < ring.twinCount; ++i) {
        if (!dropped(ring.twins[i])) {
            next->twins[twinsKept++] = ring.twins[i];
        } else if (!note(ring.twins[i])) {
            status = VORN_E_NO_MEMORY;
        }
    }
    // Without a home the old records are carried over unchanged and the removed keys leave none.
    if (status == VORN_OK) status = SetDropRecords(next, HasHome(ring) ? recorded : ring.drops,
                                                   HasHome(ring) ? records : ring.dropCount);
    Release(recorded, sizeof(DropRecord) * records);
    if (status != VORN_OK) {
        DropRing(next);
        return status;
    }
    CopyAttributes(ring, next);
    // Set before IndexRing, which only raises it: without a home, a dropped highest key leaves no
    // record, and its id would otherwise be given out again.
    next->highestId = ring.highestId;
    IndexRing(next);
    return VORN_OK;
}

// Consumes ring: its blocks move to next without a copy, and whatever next held is dropped. When
// the generation is used up, both stay as they were.
std::uint32_t MakeNextGeneration(KeyRing* ring, KeyRing* next) {
    if (ring->generation == UINT64_MAX) return VORN_E_RING_FULL;
    ReplaceRing(next, ring);
    ++next->generation;
    return VORN_OK;
}

// True for dropped ids as well, which tells a key that once existed from one never made: with a
// highest id of 5, 5 is given out, 6 and 0 are not.
bool GivenOut(const KeyRing& ring, std::uint32_t id) { return id != 0 && id <= HighestKeyId(ring); }

bool RotationDue(const KeyRing& ring, std::int64_t now) { return now >= RotationDueAt(ring); }

// INT64_MAX stands for never: no period, no active key, or a sum that would overflow. A key
// created at 1000 with a period of 600 is due at 1600.
std::int64_t RotationDueAt(const KeyRing& ring) {
    const Key* active = ActiveKey(ring);
    if (ring.rotationPeriod <= 0 || active == nullptr) return INT64_MAX;
    if (active->created > INT64_MAX - ring.rotationPeriod) return INT64_MAX;
    return active->created + ring.rotationPeriod;
}

// keys needs room for ring.count entries; twins are left out. The entries are sorted by id in the
// output, so the ring's own order and its active index are not disturbed.
void DescribeKeys(const KeyRing& ring, PlimKeyInfo* keys) {
    for (std::uint32_t i = 0; i < ring.count; ++i) {
        const Key& key = ring.keys[i];
        keys[i] = PlimKeyInfo{key.id, key.state, key.created, key.state == kKeyActive ? 0 : key.retired};
    }
    if (!ring.ascending) {
        std::sort(keys, keys + ring.count, [](const PlimKeyInfo& a, const PlimKeyInfo& b) { return a.keyId < b.keyId; });
    }
}

}  // namespace vorn
