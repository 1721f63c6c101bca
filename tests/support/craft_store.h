// A plain key-store file made by hand, as vorn writes one: for rings larger
// or stranger than rotations make quickly. Key k's bytes are (id * 31 + i).
#ifndef QUELT_TEST_CRAFT_STORE_H
#define QUELT_TEST_CRAFT_STORE_H

#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace testsupport {

// The last id is the active key; every key was made one second after 1970.
inline std::vector<unsigned char> CraftStore(const std::vector<std::uint32_t>& ids, std::uint64_t generation) {
    std::vector<unsigned char> store(36 + 48 * ids.size() + 32, 0);
    const unsigned char head[] = {'V', 'R', 'N', 'K', 1, 0, 0, 0};
    std::copy(std::begin(head), std::end(head), store.begin());
    for (int i = 0; i < 8; ++i) store[8 + i] = static_cast<unsigned char>(generation >> (8 * i));
    std::fill_n(store.begin() + 16, 16, 0x5A);  // ring id
    const auto count = static_cast<std::uint32_t>(ids.size());
    for (int i = 0; i < 4; ++i) store[32 + i] = static_cast<unsigned char>(count >> (8 * i));
    for (std::size_t k = 0; k < ids.size(); ++k) {
        unsigned char* r = store.data() + 36 + 48 * k;
        for (int i = 0; i < 4; ++i) r[i] = static_cast<unsigned char>(ids[k] >> (8 * i));
        r[4] = k + 1 == ids.size() ? 1 : 2;
        r[8] = 1;
        for (int i = 0; i < 32; ++i) r[16 + i] = static_cast<unsigned char>(ids[k] * 31 + i);
    }
    SHA256(store.data(), store.size() - 32, store.data() + store.size() - 32);
    return store;
}

}  // namespace testsupport

#endif
