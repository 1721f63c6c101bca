#include "store_format.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>

namespace vorn {
namespace {

constexpr unsigned char kMagic[4] = {'V', 'R', 'N', 'K'};

void Put16(unsigned char* p, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put64(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const unsigned char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
std::uint64_t Get64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Checks the keys of a ring whose bytes passed the checksum.
const char* KeyProblem(const KeyRing& ring, const unsigned char* records) {
    std::uint32_t active = 0;
    for (std::uint32_t i = 0; i < ring.count; ++i) {
        const unsigned char* r = records + i * kStoreKeyBytes;
        if (r[5] != 0 || r[6] != 0 || r[7] != 0) return "key record padding is not zero";
        const Key& key = ring.keys[i];
        if (key.id == 0) return "key id 0";
        if (key.state != kKeyActive && key.state != kKeyRetired) return "unknown key state";
        if (key.state == kKeyActive) ++active;
        for (std::uint32_t j = 0; j < i; ++j) {
            if (ring.keys[j].id == key.id) return "key id appears twice";
        }
    }
    return active == 1 ? nullptr : "not exactly one active key";
}

}  // namespace

bool EncodeStore(const KeyRing& ring, unsigned char* out, std::size_t size) {
    const std::size_t needed = StoreBytes(ring.count);
    if (size < needed) return false;
    std::memset(out, 0, needed);
    std::memcpy(out, kMagic, sizeof kMagic);
    Put16(out + 4, kFormatVersion);
    Put16(out + 6, 0);
    Put64(out + 8, ring.generation);
    std::memcpy(out + 16, ring.ringId, kRingIdBytes);
    Put32(out + 32, ring.count);
    unsigned char* r = out + kStoreHeaderBytes;
    for (std::uint32_t i = 0; i < ring.count; ++i, r += kStoreKeyBytes) {
        const Key& key = ring.keys[i];
        Put32(r, key.id);
        r[4] = key.state;
        Put64(r + 8, static_cast<std::uint64_t>(key.created));
        std::memcpy(r + 16, key.bytes, VORN_KEY_BYTES);
    }
    SHA256(out, needed - kStoreChecksumBytes, out + needed - kStoreChecksumBytes);
    return true;
}

std::uint32_t DecodeStore(const unsigned char* bytes, std::size_t size, KeyRing* ring, const char** reason) {
    *reason = nullptr;
    if (size < kStoreMinBytes || size > kStoreMaxBytes) {
        *reason = "size out of range";
        return VORN_E_STORE_DAMAGED;
    }
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        *reason = "not a key-store file";
        return VORN_E_STORE_DAMAGED;
    }
    const std::uint32_t count = Get32(bytes + 32);
    if (count == 0 || count > kMaxKeys || StoreBytes(count) != size) {
        *reason = "key count does not match the size";
        return VORN_E_STORE_DAMAGED;
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes, size - kStoreChecksumBytes, digest);
    // Not secret, but a constant-time comparison costs nothing here.
    if (CRYPTO_memcmp(digest, bytes + size - kStoreChecksumBytes, sizeof digest) != 0) {
        *reason = "checksum mismatch";
        return VORN_E_STORE_DAMAGED;
    }
    if (Get16(bytes + 4) != kFormatVersion || Get16(bytes + 6) != 0) {
        *reason = "unsupported format version";
        return VORN_E_STORE_DAMAGED;
    }
    const std::uint32_t status = AllocateRing(ring, count);
    if (status != VORN_OK) return status;
    ring->generation = Get64(bytes + 8);
    std::memcpy(ring->ringId, bytes + 16, kRingIdBytes);
    const unsigned char* records = bytes + kStoreHeaderBytes;
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* r = records + i * kStoreKeyBytes;
        Key& key = ring->keys[i];
        key.id = Get32(r);
        key.state = r[4];
        key.created = static_cast<std::int64_t>(Get64(r + 8));
        std::memcpy(key.bytes, r + 16, VORN_KEY_BYTES);
    }
    *reason = KeyProblem(*ring, records);
    if (*reason != nullptr) {
        DropRing(ring);
        return VORN_E_STORE_DAMAGED;
    }
    return VORN_OK;
}

}  // namespace vorn
