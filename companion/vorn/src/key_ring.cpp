#include "key_ring.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>

#include "services.h"

namespace vorn {
namespace {

// Key bytes come from fillRandom into a scratch block; the scratch is
// overwritten with fresh entropy and then zeroed, so no copy is left behind.
std::uint32_t NewKey(Key* key, std::uint32_t id) {
    unsigned char scratch[VORN_KEY_BYTES];
    const CallbackTable& services = Services();
    if (services.fillRandom(scratch, sizeof scratch) != 1) {
        OPENSSL_cleanse(scratch, sizeof scratch);
        return VORN_E_RANDOM;
    }
    key->id = id;
    key->state = kKeyActive;
    key->created = Now();
    std::memcpy(key->bytes, scratch, sizeof scratch);
    services.scrubEntropy(scratch, sizeof scratch);
    OPENSSL_cleanse(scratch, sizeof scratch);
    return VORN_OK;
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

const Key* FindKey(const KeyRing& ring, std::uint32_t id) {
    for (std::uint32_t i = 0; i < ring.count; ++i) {
        if (ring.keys[i].id == id) return &ring.keys[i];
    }
    return nullptr;
}

const Key* ActiveKey(const KeyRing& ring) {
    for (std::uint32_t i = 0; i < ring.count; ++i) {
        if (ring.keys[i].state == kKeyActive) return &ring.keys[i];
    }
    return nullptr;
}

std::uint32_t HighestKeyId(const KeyRing& ring) {
    std::uint32_t highest = 0;
    for (std::uint32_t i = 0; i < ring.count; ++i) {
        if (ring.keys[i].id > highest) highest = ring.keys[i].id;
    }
    return highest;
}

std::uint32_t MakeFirstRing(KeyRing* ring) {
    std::uint32_t status = AllocateRing(ring, 1);
    if (status != VORN_OK) return status;
    ring->generation = 1;
    // fillEntropy fills the buffer its first argument points to.
    void* ringId = ring->ringId;
    if (Services().fillEntropy(&ringId, kRingIdBytes) != 1) status = VORN_E_RANDOM;
    if (status == VORN_OK) status = NewKey(&ring->keys[0], 1);
    if (status != VORN_OK) DropRing(ring);
    return status;
}

std::uint32_t MakeRotatedRing(const KeyRing& ring, KeyRing* next) {
    // Ids and generations only grow; one that wrapped would make the new
    // ring unreadable (id 0), or older than the copy it replaces.
    if (ring.count >= kMaxKeys || HighestKeyId(ring) == UINT32_MAX || ring.generation == UINT64_MAX) {
        return VORN_E_RING_FULL;
    }
    std::uint32_t status = AllocateRing(next, ring.count + 1);
    if (status != VORN_OK) return status;
    next->generation = ring.generation + 1;
    std::memcpy(next->ringId, ring.ringId, kRingIdBytes);
    std::memcpy(next->custody, ring.custody, sizeof next->custody);
    for (std::uint32_t i = 0; i < ring.count; ++i) {
        next->keys[i] = ring.keys[i];
        next->keys[i].state = kKeyRetired;
    }
    status = NewKey(&next->keys[ring.count], HighestKeyId(ring) + 1);
    if (status != VORN_OK) DropRing(next);
    return status;
}

}  // namespace vorn
