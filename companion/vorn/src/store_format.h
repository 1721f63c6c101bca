// The key-store file format, little endian throughout:
//
//   magic "VRNK" (4), format version (2) = 1, flags (2) = 0, generation (8),
//   ring id (16), key count (4), then per key: id (4), state (1), zero (3),
//   creation time (8), key bytes (32); then SHA-256 of everything before it.
//
// A file is used only when its size, magic, version, checksum and keys
// (unique non-zero ids, exactly one active key) are all in order.
#ifndef VORN_STORE_FORMAT_H
#define VORN_STORE_FORMAT_H

#include <cstddef>
#include <cstdint>

#include "key_ring.h"

namespace vorn {

constexpr std::uint16_t kFormatVersion = 1;
constexpr std::size_t kStoreHeaderBytes = 36;
constexpr std::size_t kStoreKeyBytes = 48;
constexpr std::size_t kStoreChecksumBytes = 32;
constexpr std::size_t kStoreMinBytes = kStoreHeaderBytes + kStoreKeyBytes + kStoreChecksumBytes;
constexpr std::size_t kStoreMaxBytes = kStoreHeaderBytes + kStoreKeyBytes * kMaxKeys + kStoreChecksumBytes;

constexpr std::size_t StoreBytes(std::uint32_t keyCount) {
    return kStoreHeaderBytes + kStoreKeyBytes * keyCount + kStoreChecksumBytes;
}

// Writes the ring into out (StoreBytes(ring.count) bytes); false when out is too small.
bool EncodeStore(const KeyRing& ring, unsigned char* out, std::size_t size);

// Fills ring from a whole file's bytes. VORN_OK, VORN_E_STORE_DAMAGED when the
// bytes are not a valid key store (why is put in reason), or VORN_E_NO_MEMORY.
std::uint32_t DecodeStore(const unsigned char* bytes, std::size_t size, KeyRing* ring, const char** reason);

}  // namespace vorn

#endif
