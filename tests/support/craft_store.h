// Key-store files made by hand, as vorn writes them: for rings larger,
// older or stranger than rotations make quickly. Key k's bytes are
// (id * 31 + i).
#ifndef QUELT_TEST_CRAFT_STORE_H
#define QUELT_TEST_CRAFT_STORE_H

#include <openssl/sha.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// Where the fields of a plain store of today's format lie.
constexpr std::size_t kStoreHead = 32;          // magic, version, flags, generation, ring id
constexpr std::size_t kStoreRingFields = 16;    // rotation period, highest id, key count
constexpr std::size_t kStoreKeyRecord = 56;     // id, state, padding, created, retired, key bytes
constexpr std::size_t kStoreChecksum = 32;

constexpr std::size_t KeyRecordAt(std::size_t index) { return kStoreHead + kStoreRingFields + kStoreKeyRecord * index; }

template <typename T>
void PutLittle(unsigned char* p, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * i));
}

// Puts a plain store's checksum right after a change by hand.
inline void Reseal(std::vector<unsigned char>* store) {
    SHA256(store->data(), store->size() - kStoreChecksum, store->data() + store->size() - kStoreChecksum);
}

// A store in the first plain format (version 1, which vorn still reads):
// the last id is the active key; every key was made one second after 1970.
inline std::vector<unsigned char> CraftStore(const std::vector<std::uint32_t>& ids, std::uint64_t generation) {
    std::vector<unsigned char> store(36 + 48 * ids.size() + 32, 0);
    const unsigned char head[] = {'V', 'R', 'N', 'K', 1, 0, 0, 0};
    std::copy(std::begin(head), std::end(head), store.begin());
    PutLittle(store.data() + 8, generation);
    std::fill_n(store.begin() + 16, 16, 0x5A);  // ring id
    PutLittle(store.data() + 32, static_cast<std::uint32_t>(ids.size()));
    for (std::size_t k = 0; k < ids.size(); ++k) {
        unsigned char* r = store.data() + 36 + 48 * k;
        PutLittle(r, ids[k]);
        r[4] = k + 1 == ids.size() ? 1 : 2;
        r[8] = 1;
        for (int i = 0; i < 32; ++i) r[16 + i] = static_cast<unsigned char>(ids[k] * 31 + i);
    }
    Reseal(&store);
    return store;
}

struct CraftedKey {
    std::uint32_t id;
    std::int64_t created;
    std::int64_t retired;  // 0 for the active key
};

// A plain store of today's format; the last key is the active one.
inline std::vector<unsigned char> CraftLifecycleStore(const std::vector<CraftedKey>& keys, std::uint64_t generation,
                                                      std::int64_t rotationPeriod, std::uint32_t highestId) {
    std::vector<unsigned char> store(KeyRecordAt(keys.size()) + kStoreChecksum, 0);
    const unsigned char head[] = {'V', 'R', 'N', 'K', 3, 0, 0, 0};
    std::copy(std::begin(head), std::end(head), store.begin());
    PutLittle(store.data() + 8, generation);
    std::fill_n(store.begin() + 16, 16, 0x5A);
    PutLittle(store.data() + kStoreHead, rotationPeriod);
    PutLittle(store.data() + kStoreHead + 8, highestId);
    PutLittle(store.data() + kStoreHead + 12, static_cast<std::uint32_t>(keys.size()));
    for (std::size_t k = 0; k < keys.size(); ++k) {
        unsigned char* r = store.data() + KeyRecordAt(k);
        PutLittle(r, keys[k].id);
        r[4] = k + 1 == keys.size() ? 1 : 2;
        PutLittle(r + 8, keys[k].created);
        PutLittle(r + 16, keys[k].retired);
        for (int i = 0; i < 32; ++i) r[24 + i] = static_cast<unsigned char>(keys[k].id * 31 + i);
    }
    Reseal(&store);
    return store;
}

}  // namespace testsupport

#endif
