/*
 * Serialises a ring into the bytes of one store file, and takes a plain version 3 file apart into
 * a ring again. WriteStore lays down a 32-byte head, for sealed formats a custody section, then
 * the ring bytes from RingBytes, and last the room for a checksum. ReadPlainStore walks the same
 * layout by fixed offsets, so a change to the field order or widths in PutKeys or RingBytes has to
 * be made there too. The helpers share no state beyond the constants below.
 */
#include "store_writer.h"

#include <openssl/sha.h>

#include <cstddef>
#include <cstring>

#include "fuzz_support.h"
#include "sealed_copy.h"

namespace fuzzing {
namespace {

constexpr std::size_t kHeadBytes = 32;
constexpr std::size_t kChecksumBytes = 32;
constexpr std::size_t kWrappedBytes = 60;  // nonce, ring key, tag
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::uint8_t kCustodyFileKind = 1;

// Appends the lowest byte first and drops whatever lies above the given width: 0x1234 in 2 bytes
// gives 34 12. The width may be at most 8, since a shift by 64 bits is undefined.
void Put(Bytes* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Reverses Put by starting at the highest byte. It knows no end of the buffer, so the caller
// checks the size first.
std::uint64_t Get(const unsigned char* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

bool IsOld(StoreFormat format) { return format == StoreFormat::kPlain1 || format == StoreFormat::kSealed2; }
// Defined by exclusion: a format added to the enum counts as sealed unless it is named here.
bool IsSealed(StoreFormat format) { return format != StoreFormat::kPlain1 && format != StoreFormat::kPlain3; }

std::uint16_t VersionOf(StoreFormat format) {
    switch (format) {
        case StoreFormat::kPlain1: return 1;
        case StoreFormat::kSealed2: return 2;
        case StoreFormat::kSealed4: return 4;
        case StoreFormat::kSealed5: return 5;
        case StoreFormat::kSealed6: return 6;
        // Both version 3 formats share a number; the two-byte flag after it in the head tells them
        // apart.
        case StoreFormat::kPlain3:
        case StoreFormat::kSealed3: break;
    }
    return 3;
}

// A record takes 4 + 4 + 8 + 8 + 32 = 56 bytes, or 48 in the old layout, which has no retirement
// time.
void PutKeys(Bytes* out, const std::vector<StoredKey>& keys, bool old) {
    Put(out, keys.size(), 4);
    for (const StoredKey& key : keys) {
        Put(out, key.id, 4);
        Put(out, key.state, 4);  // the state, then three zero bytes
        Put(out, static_cast<std::uint64_t>(key.created), 8);
        if (!old) Put(out, static_cast<std::uint64_t>(key.retired), 8);
        out->insert(out->end(), key.bytes, key.bytes + sizeof key.bytes);
    }
}

// The ring's fields and key records in the version's layout; format 5's twins and drop records after them.
Bytes RingBytes(const Ring& ring, bool old, bool extras) {
    Bytes out;
    if (!old) {
        Put(&out, static_cast<std::uint64_t>(ring.rotationPeriod), 8);
        Put(&out, ring.highestId, 4);
    }
    PutKeys(&out, ring.keys, old);
    if (!extras) return out;
    // Twins use the 56-byte record regardless of the old flag.
    PutKeys(&out, ring.twins, false);
    Put(&out, ring.drops.size(), 4);
    for (const StoredDrop& drop : ring.drops) {
        Put(&out, drop.id, 4);
        out.insert(out.end(), drop.fingerprint, drop.fingerprint + sizeof drop.fingerprint);
    }
    return out;
}

// What custody/file.cpp makes of a key file: SHA-256 over its label and the key, the first 16 bytes.
Bytes KeyFileFingerprint() {
    static const char kLabel[] = "vorn custody key fingerprint";
    // The terminating NUL is left out, so the key's bytes follow the label's last letter directly
    // in the hash input.
    Bytes input(kLabel, kLabel + sizeof kLabel - 1);
    const Bytes key = KeyFileBytes();
    input.insert(input.end(), key.begin(), key.end());
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(input.data(), input.size(), digest);
    return Bytes(digest, digest + 16);
}

}  // namespace

Ring ReadPlainStore(const Bytes& store) {
    constexpr std::size_t kFieldBytes = 16;
    constexpr std::size_t kRecordBytes = 56;
    // The size test stands first, so the reads at offsets 4 and 6 happen only in a store of at
    // least 32 + 16 + 32 = 80 bytes.
    if (store.size() < kHeadBytes + kFieldBytes + kChecksumBytes || Get(&store[4], 2) != 3 || Get(&store[6], 2) != 0) {
        Fault("not a plain store of format 3");
    }
    Ring ring;
    ring.generation = Get(&store[8], 8);
    std::memcpy(ring.ringId, &store[16], sizeof ring.ringId);
    const unsigned char* fields = &store[kHeadBytes];
    ring.rotationPeriod = static_cast<std::int64_t>(Get(fields, 8));
    ring.highestId = static_cast<std::uint32_t>(Get(fields + 8, 4));
    const std::size_t count = Get(fields + 12, 4);
    // Exact equality keeps each record read below inside the buffer: two keys need 80 + 2 * 56 =
    // 192 bytes.
    if (store.size() != kHeadBytes + kFieldBytes + kRecordBytes * count + kChecksumBytes) Fault("key count and size differ");
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* r = fields + kFieldBytes + kRecordBytes * i;
        StoredKey key;
        key.id = static_cast<std::uint32_t>(Get(r, 4));
        key.state = r[4];
        key.created = static_cast<std::int64_t>(Get(r + 8, 8));
        key.retired = static_cast<std::int64_t>(Get(r + 16, 8));
        std::memcpy(key.bytes, r + 24, sizeof key.bytes);
        ring.keys.push_back(key);
    }
    return ring;
}

Bytes WriteStore(const Ring& ring, StoreFormat format, bool clearRing) {
    Bytes out = {'V', 'R', 'N', 'K'};
    Put(&out, VersionOf(format), 2);
    Put(&out, IsSealed(format) ? 1 : 0, 2);
    Put(&out, ring.generation, 8);
    out.insert(out.end(), ring.ringId, ring.ringId + sizeof ring.ringId);
    const bool extras = format == StoreFormat::kSealed5 || format == StoreFormat::kSealed6;
    // Formats 4, 5 and 6 carry both texts; an empty one still leaves its two-byte zero length.
    const bool homed = format == StoreFormat::kSealed4 || extras;
    const Bytes keys = RingBytes(ring, IsOld(format), extras);
    if (IsSealed(format)) {
        const std::size_t custodyLen = std::strlen(kCustody);
        out.push_back(kCustodyFileKind);
        out.push_back(0);
        Put(&out, custodyLen, 2);
        out.insert(out.end(), kCustody, kCustody + custodyLen);
        if (format == StoreFormat::kSealed6) {
            // Goes in without a length field, unlike the custody text before it.
            const Bytes fingerprint = ring.fingerprint.empty() ? KeyFileFingerprint() : ring.fingerprint;
            out.insert(out.end(), fingerprint.begin(), fingerprint.end());
        }
        if (homed) {
            for (const std::string* text : {&ring.home, &ring.ringName}) {
                // The length field holds at most 65535; a longer text would have its length cut to
                // the low 16 bits.
                Put(&out, text->size(), 2);
                out.insert(out.end(), text->begin(), text->end());
            }
        }
        Put(&out, kWrappedBytes, 2);
        // The wrapped key's nonce, then room for the key and its tag, then the ring's nonce.
        for (std::size_t i = 0; i < kWrappedBytes + kNonceBytes; ++i) out.push_back(static_cast<unsigned char>(i * 29 + 3));
        Put(&out, keys.size(), 4);
        out.insert(out.end(), keys.begin(), keys.end());
        out.insert(out.end(), kTagBytes, 0);
        out.insert(out.end(), kChecksumBytes, 0);
        // Tag and checksum room is already appended, so either call gets the whole layout. With
        // clearRing the ring and its zero tag stay as written.
        if (clearRing) {
            FixChecksum(&out);
        } else if (!Reseal(&out)) {
            Fault("the store writer's sealed layout does not parse");
        }
    } else {
        // No length precedes the ring here; a reader derives its end from the key count.
        out.insert(out.end(), keys.begin(), keys.end());
        out.insert(out.end(), kChecksumBytes, 0);
        FixChecksum(&out);
    }
    return out;
}

}  // namespace fuzzing
