#include "key_ring.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "services.h"

namespace vorn {
namespace {

// Key bytes come from fillRandom into a scratch block; the scratch is
// overwritten with fresh entropy and then wiped, so no copy is left behind.
// The scratch is key memory too: on the stack it would be one more copy.
std::uint32_t NewKey(Key* key, std::uint32_t id) {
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

// Everything of a ring but its keys, for the ring that follows it.
void CopyAttributes(const KeyRing& ring, KeyRing* next) {
    next->generation = ring.generation + 1;
    std::memcpy(next->ringId, ring.ringId, kRingIdBytes);
    std::memcpy(next->custody, ring.custody, sizeof next->custody);
    std::memcpy(next->home, ring.home, sizeof next->home);
    std::memcpy(next->ringName, ring.ringName, sizeof next->ringName);
    next->rotationPeriod = ring.rotationPeriod;
}

}  // namespace

std::uint32_t AllocateRing(KeyRing* ring, std::uint32_t count) {
    std::memset(ring, 0, sizeof *ring);
    ring->keys = static_cast<Key*>(AllocateSecret(sizeof(Key) * count));
    if (ring->keys == nullptr) return VORN_E_NO_MEMORY;
    ring->count = count;
    return VORN_OK;
}

void DropRing(KeyRing* ring) {
    ReleaseSecret(ring->keys, sizeof(Key) * ring->count);
    OPENSSL_cleanse(ring, sizeof *ring);
}

void ReplaceRing(KeyRing* to, KeyRing* from) {
    DropRing(to);
    std::memcpy(to, from, sizeof *to);
    std::memset(from, 0, sizeof *from);
}

bool IndexRing(KeyRing* ring) {
    ring->activeIndex = ring->count;
    ring->ascending = true;
    for (std::uint32_t i = 0; i < ring->count; ++i) {
        const Key& key = ring->keys[i];
        if (key.state == kKeyActive && ring->activeIndex == ring->count) ring->activeIndex = i;
        if (i > 0 && key.id <= ring->keys[i - 1].id) ring->ascending = false;
        if (key.id > ring->highestId) ring->highestId = key.id;
    }
    if (ring->ascending || ring->count < 2) return true;  // rising ids cannot repeat
    auto* ids = static_cast<std::uint32_t*>(Allocate(sizeof(std::uint32_t) * ring->count));
    if (ids == nullptr) return false;
    for (std::uint32_t i = 0; i < ring->count; ++i) ids[i] = ring->keys[i].id;
    std::sort(ids, ids + ring->count);
    const bool unique = std::adjacent_find(ids, ids + ring->count) == ids + ring->count;
    Release(ids, sizeof(std::uint32_t) * ring->count);
    return unique;
}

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

std::uint32_t MakeRotatedRing(const KeyRing& ring, KeyRing* next) {
    // Ids and generations only grow; one that wrapped would make the new
    // ring unreadable (id 0), or older than the copy it replaces.
    if (ring.count >= kMaxKeys || HighestKeyId(ring) == UINT32_MAX || ring.generation == UINT64_MAX) {
        return VORN_E_RING_FULL;
    }
    std::uint32_t status = AllocateRing(next, ring.count + 1);
    if (status != VORN_OK) return status;
    CopyAttributes(ring, next);
    const std::int64_t now = Now();
    for (std::uint32_t i = 0; i < ring.count; ++i) {
        next->keys[i] = ring.keys[i];
        if (next->keys[i].state == kKeyActive) next->keys[i].retired = now;
        next->keys[i].state = kKeyRetired;
    }
    status = NewKey(&next->keys[ring.count], HighestKeyId(ring) + 1);
    if (status != VORN_OK) {
        DropRing(next);
        return status;
    }
    next->highestId = next->keys[ring.count].id;
    IndexRing(next);
    return VORN_OK;
}

std::uint32_t MakeRingWithout(const KeyRing& ring, const std::uint32_t* drop, std::uint32_t count, KeyRing* next,
                              std::uint32_t* removed) {
    *removed = 0;
    for (std::uint32_t i = 0; i < ring.count; ++i) {
        if (std::binary_search(drop, drop + count, ring.keys[i].id)) ++*removed;
    }
    if (*removed == 0) return VORN_OK;
    if (ring.generation == UINT64_MAX) return VORN_E_RING_FULL;
    const std::uint32_t status = AllocateRing(next, ring.count - *removed);
    if (status != VORN_OK) return status;
    CopyAttributes(ring, next);
    next->highestId = ring.highestId;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < ring.count; ++i) {
        if (!std::binary_search(drop, drop + count, ring.keys[i].id)) next->keys[kept++] = ring.keys[i];
    }
    IndexRing(next);
    return VORN_OK;
}

std::uint32_t MakeNextGeneration(KeyRing* ring, KeyRing* next) {
    if (ring->generation == UINT64_MAX) return VORN_E_RING_FULL;
    ReplaceRing(next, ring);
    ++next->generation;
    return VORN_OK;
}

bool GivenOut(const KeyRing& ring, std::uint32_t id) { return id != 0 && id <= HighestKeyId(ring); }

bool RotationDue(const KeyRing& ring, std::int64_t now) { return now >= RotationDueAt(ring); }

std::int64_t RotationDueAt(const KeyRing& ring) {
    const Key* active = ActiveKey(ring);
    if (ring.rotationPeriod <= 0 || active == nullptr) return INT64_MAX;
    if (active->created > INT64_MAX - ring.rotationPeriod) return INT64_MAX;
    return active->created + ring.rotationPeriod;
}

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
