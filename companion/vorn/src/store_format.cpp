/*
 * Turns a key ring into the bytes of a store file and back, in a plain form or in one whose ring
 * is sealed under a ring key that the custody wraps. Reading keeps a fixed order: EnvelopeProblem
 * passes the size, magic, checksum and version, then the flags choose DecodePlain or DecodeSealed,
 * and both end in GetRing, which checks the key records. Writing uses kFormatVersion alone, while
 * reading also takes two other pairs of version and flags. InspectStore stops at the clear header
 * of a sealed file and does not ask its custody.
 */
#include "store_format.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>

#include "seal.h"
#include "services.h"

namespace vorn {
namespace {

constexpr unsigned char kMagic[4] = {'V', 'R', 'N', 'K'};

// Going byte by byte, lowest first, gives the same file whatever the host's byte order, and p
// needs no alignment: 0x0102 is stored as 02 01.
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
// Starts at the top byte, so each shift makes room for the next lower one: 02 01 00 00 goes
// through 0, 0 and 1 to 258.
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

// How a version lays its ring out.
struct RingLayout {
    std::size_t fieldBytes;  // before the key records
    std::size_t keyBytes;    // one record
    bool lifecycle;          // period, highest id and retirement times are kept
};

constexpr RingLayout kRingLayout{kRingFieldBytes, kStoreKeyBytes, true};
constexpr RingLayout kOldRingLayout{kOldRingFieldBytes, kOldStoreKeyBytes, false};

// Every version but kFormatVersion gets the old layout, which is right only because
// EnvelopeProblem has already refused unknown versions.
RingLayout LayoutOf(std::uint16_t version) { return version == kFormatVersion ? kRingLayout : kOldRingLayout; }

std::size_t RingBytes(std::uint32_t count) { return kRingFieldBytes + kStoreKeyBytes * count; }

// Checks the keys of a ring whose bytes passed the checksum, and indexes it.
const char* KeyProblem(KeyRing* ring, const unsigned char* records, const RingLayout& layout) {
    std::uint32_t active = 0;
    for (std::uint32_t i = 0; i < ring->count; ++i) {
        const unsigned char* r = records + i * layout.keyBytes;
        // The padding is not copied into Key, so it has to be checked in the raw record.
        if (r[5] != 0 || r[6] != 0 || r[7] != 0) return "key record padding is not zero";
        const Key& key = ring->keys[i];
        if (key.id == 0) return "key id 0";
        if (key.state != kKeyActive && key.state != kKeyRetired) return "unknown key state";
        if (key.state == kKeyActive) ++active;
    }
    if (!IndexRing(ring)) return "key id appears twice";
    return active == 1 ? nullptr : "not exactly one active key";
}

// A store of the old formats retired each key when it made the next one.
void DeriveRetirement(KeyRing* ring) {
    if (!ring->ascending) return;  // no rotation makes such a ring: the times stay unknown
    // Stops one short of the end because each time comes from the following key. Keys created at
    // 100, 200 and 300, the first two retired, get the retirement times 200 and 300; the last key
    // has no successor and keeps the 0 that GetRing gave it.
    for (std::uint32_t i = 0; i + 1 < ring->count; ++i) {
        if (ring->keys[i].state == kKeyRetired) ring->keys[i].retired = ring->keys[i + 1].created;
    }
}

// The head stays readable in both forms: magic at 0, version at 4, flags at 6, generation at 8,
// ring id at 16. The decoders read these same offsets.
void PutHead(const KeyRing& ring, std::uint16_t flags, unsigned char* out) {
    std::memcpy(out, kMagic, sizeof kMagic);
    Put16(out + 4, kFormatVersion);
    Put16(out + 6, flags);
    Put64(out + 8, ring.generation);
    std::memcpy(out + 16, ring.ringId, kRingIdBytes);
}

// The ring's fields and key records, as both forms keep them.
void PutRing(const KeyRing& ring, unsigned char* out) {
    Put64(out, static_cast<std::uint64_t>(ring.rotationPeriod));
    Put32(out + 8, HighestKeyId(ring));
    // The count comes last, right before the records, because GetRing looks for it in the final 4
    // bytes of the fields in either layout.
    Put32(out + 12, ring.count);
    unsigned char* r = out + kRingFieldBytes;
    for (std::uint32_t i = 0; i < ring.count; ++i, r += kStoreKeyBytes) {
        const Key& key = ring.keys[i];
        // Clears bytes 5 to 7 of the record, which KeyProblem refuses when they are not zero.
        std::memset(r, 0, kStoreKeyBytes);
        Put32(r, key.id);
        r[4] = key.state;
        Put64(r + 8, static_cast<std::uint64_t>(key.created));
        Put64(r + 16, static_cast<std::uint64_t>(key.retired));
        std::memcpy(r + 24, key.bytes, VORN_KEY_BYTES);
    }
}

// Fills ring from its fields and records, size bytes in all, laid out as version says.
std::uint32_t GetRing(const unsigned char* bytes, std::size_t size, std::uint16_t version, KeyRing* ring,
                      const char** reason) {
    const RingLayout layout = LayoutOf(version);
    const unsigned char* countAt = bytes + layout.fieldBytes - 4;
    // Input too short to hold the fields counts as 0 keys and is refused below, so the count is
    // not read past the end.
    const std::uint32_t count = size >= layout.fieldBytes ? Get32(countAt) : 0;
    // The size must fit the count exactly, so surplus bytes are refused like missing ones, and the
    // count is bounded before anything is allocated for it.
    if (count == 0 || count > kMaxKeys || size != layout.fieldBytes + layout.keyBytes * count) {
        *reason = "key count does not match the size";
        return VORN_E_STORE_DAMAGED;
    }
    // The old layout stores neither value, so both stay 0 for it.
    std::int64_t period = 0;
    std::uint32_t highest = 0;
    if (layout.lifecycle) {
        period = static_cast<std::int64_t>(Get64(bytes));
        highest = Get32(bytes + 8);
        if (period < 0) {
            *reason = "negative rotation period";
            return VORN_E_STORE_DAMAGED;
        }
    }
    const std::uint32_t status = AllocateRing(ring, count);
    if (status != VORN_OK) return status;
    ring->rotationPeriod = period;
    ring->highestId = highest;
    const unsigned char* records = bytes + layout.fieldBytes;
    // The retirement time at 16 pushes the key bytes to 24 in the current record; an old record
    // has the key bytes at 16.
    const std::size_t keyAt = layout.lifecycle ? 24 : 16;
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* r = records + i * layout.keyBytes;
        Key& key = ring->keys[i];
        key.id = Get32(r);
        key.state = r[4];
        key.created = static_cast<std::int64_t>(Get64(r + 8));
        key.retired = layout.lifecycle ? static_cast<std::int64_t>(Get64(r + 16)) : 0;
        std::memcpy(key.bytes, r + keyAt, VORN_KEY_BYTES);
    }
    *reason = KeyProblem(ring, records, layout);
    // The ring already holds copied key bytes here, so a refused one is dropped before returning.
    if (*reason != nullptr) {
        DropRing(ring);
        return VORN_E_STORE_DAMAGED;
    }
    if (!layout.lifecycle) DeriveRetirement(ring);
    return VORN_OK;
}

// Where the parts of a sealed store lie, found from its clear header.
struct SealedLayout {
    const char* custody;  // not NUL-terminated
    std::size_t custodyLen;
    const unsigned char* wrapped;
    std::size_t wrappedLen;
    const unsigned char* nonce;
    std::size_t headLen;  // the associated data: everything before the sealed ring
    const unsigned char* sealed;
    std::size_t sealedLen;
    const unsigned char* tag;
};

// Walks the header with at, and checks that each part and the fixed fields after it fit before
// reading them. Returns null when all is in order, else the reason. The pointers put in layout
// lead into bytes and are good only as long as that buffer is.
const char* ParseSealed(const unsigned char* bytes, std::size_t size, SealedLayout* layout) {
    // Needs a size that passed EnvelopeProblem; one below the checksum's length would wrap around
    // here.
    const std::size_t body = size - kStoreChecksumBytes;
    std::size_t at = kStoreHeadBytes;
    if (at + 4 > body) return "truncated custody";
    const std::uint8_t kind = bytes[at];
    layout->custodyLen = Get16(bytes + at + 2);
    if (bytes[at + 1] != 0 || kind == kCustodyNone) return "bad custody kind";
    at += 4;
    // The extra 2 is the wrapped key's length field, which is read right after the text.
    if (layout->custodyLen == 0 || layout->custodyLen > kMaxCustodyText || at + layout->custodyLen + 2 > body) {
        return "bad custody text";
    }
    layout->custody = reinterpret_cast<const char*>(bytes + at);
    // The text is later used as a NUL-terminated string, and a zero inside it would cut the
    // custody's name short.
    if (std::memchr(layout->custody, '\0', layout->custodyLen) != nullptr) return "bad custody text";
    at += layout->custodyLen;
    layout->wrappedLen = Get16(bytes + at);
    at += 2;
    if (layout->wrappedLen == 0 || layout->wrappedLen > kMaxWrappedKey ||
        at + layout->wrappedLen + kSealNonceBytes + 4 > body) {
        return "bad wrapped ring key";
    }
    layout->wrapped = bytes + at;
    at += layout->wrappedLen;
    layout->nonce = bytes + at;
    at += kSealNonceBytes;
    layout->sealedLen = Get32(bytes + at);
    at += 4;
    layout->headLen = at;
    // The first test keeps the subtraction in the second from wrapping. The second wants exactly
    // one tag between the sealed ring and the checksum, with no gap.
    if (layout->sealedLen > body - at || body - at - layout->sealedLen != kSealTagBytes) return "bad sealed length";
    layout->sealed = bytes + at;
    layout->tag = layout->sealed + layout->sealedLen;
    return nullptr;
}

// Size, magic, checksum and version: what every copy must pass first.
const char* EnvelopeProblem(const unsigned char* bytes, std::size_t size) {
    // Comes first because the reads and the subtraction below rely on the size being in range.
    if (size < kStoreMinBytes || size > kStoreMaxBytes) return "size out of range";
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return "not a key-store file";
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The digest covers the version and flags too, so damage to those fields shows as a checksum
    // mismatch and not as an unsupported version.
    SHA256(bytes, size - kStoreChecksumBytes, digest);
    // Not secret, but a constant-time comparison costs nothing here.
    if (CRYPTO_memcmp(digest, bytes + size - kStoreChecksumBytes, sizeof digest) != 0) return "checksum mismatch";
    const std::uint16_t version = Get16(bytes + 4);
    const std::uint16_t flags = Get16(bytes + 6);
    // The whole flags field must match, so a file with any other bit set is refused and
    // IsSealedFile can compare for equality.
    const bool known = (version == kPlainFormatVersion && flags == 0) ||
                       (version == kSealedFormatVersion && flags == kFlagSealed) ||
                       (version == kFormatVersion && (flags == 0 || flags == kFlagSealed));
    return known ? nullptr : "unsupported format version";
}

std::uint16_t VersionOf(const unsigned char* bytes) { return Get16(bytes + 4); }
bool IsSealedFile(const unsigned char* bytes) { return Get16(bytes + 6) == kFlagSealed; }

// Opens in two steps: the custody unwraps the ring key, then the ring key opens the ring. The
// generation, ring id and custody come from the clear header and are set only once GetRing has
// succeeded.
std::uint32_t DecodeSealed(const unsigned char* bytes, std::size_t size, KeyRing* ring, const char** reason) {
    SealedLayout layout;
    *reason = ParseSealed(bytes, size, &layout);
    if (*reason != nullptr) return VORN_E_STORE_DAMAGED;
    char custody[kMaxCustodyText + 1];
    // ParseSealed held the length to kMaxCustodyText, so the text and its NUL fit.
    std::memcpy(custody, layout.custody, layout.custodyLen);
    custody[layout.custodyLen] = '\0';
    SecretKey<kRingKeyBytes> ringKey;
    if (ringKey.bytes == nullptr) return VORN_E_NO_MEMORY;
    // The custody's own status is passed on, which lets a caller tell a key that could not be
    // unwrapped from a damaged file.
    std::uint32_t status = UnwrapRingKey(custody, layout.wrapped, layout.wrappedLen, ringKey.bytes);
    if (status != VORN_OK) {
        *reason = "its custody does not open it";
        return status;
    }
    // Holds the opened ring until GetRing has copied the keys out. It is released before that
    // status is looked at, so a refused ring does not leave it behind.
    auto* keys = static_cast<unsigned char*>(AllocateSecret(layout.sealedLen));
    if (keys == nullptr) return VORN_E_NO_MEMORY;
    const bool opened = Open(ringKey.bytes, layout.nonce, bytes, layout.headLen, layout.sealed, layout.sealedLen,
                             layout.tag, keys);
    if (!opened) {
        // The checksum held, so this is no accident: refuse it as the custody's refusal.
        ReleaseSecret(keys, layout.sealedLen);
        *reason = "the sealed ring does not open under its ring key";
        return VORN_E_CUSTODY_REFUSED;
    }
    status = GetRing(keys, layout.sealedLen, VersionOf(bytes), ring, reason);
    ReleaseSecret(keys, layout.sealedLen);
    if (status != VORN_OK) return status;
    ring->generation = Get64(bytes + 8);
    std::memcpy(ring->ringId, bytes + 16, kRingIdBytes);
    std::memcpy(ring->custody, custody, layout.custodyLen + 1);
    return VORN_OK;
}

// The ring of a plain store whose envelope passed.
std::uint32_t DecodePlain(const unsigned char* bytes, std::size_t size, KeyRing* ring, const char** reason) {
    // GetRing gets the fields and records alone, without head and checksum, since it wants an
    // exact size.
    const std::uint32_t status =
        GetRing(bytes + kStoreHeadBytes, size - kStoreHeadBytes - kStoreChecksumBytes, VersionOf(bytes), ring, reason);
    if (status != VORN_OK) return status;
    ring->generation = Get64(bytes + 8);
    std::memcpy(ring->ringId, bytes + 16, kRingIdBytes);
    return VORN_OK;
}

// Draws a new ring key and nonce on each call, so the same ring encodes to different bytes each
// time. On success the caller owns *bytes; an error before the allocation leaves *bytes and *size
// as they were, a later one sets *bytes to null.
std::uint32_t EncodeSealed(const KeyRing& ring, unsigned char** bytes, std::size_t* size) {
    CustodyKind kind;
    std::uint32_t status = ParseCustody(ring.custody, &kind);
    if (status != VORN_OK) return status;
    const CallbackTable& services = Services();
    SecretKey<kRingKeyBytes> ringKey;
    unsigned char wrapped[kMaxWrappedKey];
    // Goes in as the room available and is used afterwards as the wrapped key's actual length.
    std::size_t wrappedLen = sizeof wrapped;
    if (ringKey.bytes == nullptr) return VORN_E_NO_MEMORY;
    if (services.fillRandom(ringKey.bytes, kRingKeyBytes) != 1) return VORN_E_RANDOM;
    status = WrapRingKey(ring.custody, ringKey.bytes, wrapped, &wrappedLen);
    if (status != VORN_OK) return status;
    const std::size_t custodyLen = std::strlen(ring.custody);
    const std::size_t sealedLen = RingBytes(ring.count);
    // Must match the headLen that ParseSealed finds, since both sides pass it as the length of the
    // associated data. A custody text of 10 bytes and a wrapped key of 40 give 4 + 10 + 2 + 40 + 4
    // = 60 bytes besides the head and the nonce.
    const std::size_t headLen = kStoreHeadBytes + 4 + custodyLen + 2 + wrappedLen + kSealNonceBytes + 4;
    *size = headLen + sealedLen + kSealTagBytes + kStoreChecksumBytes;
    *bytes = static_cast<unsigned char*>(AllocateSecret(*size));
    auto* keys = static_cast<unsigned char*>(AllocateSecret(sealedLen));
    if (*bytes == nullptr || keys == nullptr) {
        ReleaseSecret(keys, sealedLen);
        ReleaseSecret(*bytes, *size);
        *bytes = nullptr;
        return VORN_E_NO_MEMORY;
    }
    unsigned char* out = *bytes;
    PutHead(ring, kFlagSealed, out);
    std::size_t at = kStoreHeadBytes;
    out[at] = kind;
    Put16(out + at + 2, static_cast<std::uint16_t>(custodyLen));
    at += 4;
    std::memcpy(out + at, ring.custody, custodyLen);
    at += custodyLen;
    Put16(out + at, static_cast<std::uint16_t>(wrappedLen));
    at += 2;
    std::memcpy(out + at, wrapped, wrappedLen);
    at += wrappedLen;
    unsigned char* nonce = out + at;
    at += kSealNonceBytes;
    Put32(out + at, static_cast<std::uint32_t>(sealedLen));
    PutRing(ring, keys);
    // The nonce lies inside the associated data, so it has to be filled before Seal runs; the &&
    // keeps that order and skips Seal when the fill fails.
    const bool sealed = services.fillRandom(nonce, kSealNonceBytes) == 1 &&
                        Seal(ringKey.bytes, nonce, out, headLen, keys, sealedLen, out + headLen,
                             out + headLen + sealedLen);
    ReleaseSecret(keys, sealedLen);
    if (!sealed) {
        ReleaseSecret(*bytes, *size);
        *bytes = nullptr;
        return VORN_E_RANDOM;
    }
    // Comes last because it covers the sealed ring and its tag as well as the header.
    SHA256(out, *size - kStoreChecksumBytes, out + *size - kStoreChecksumBytes);
    return VORN_OK;
}

}  // namespace

// Writes the plain form whatever the ring's custody is; EncodeRing makes that choice. The checksum
// ends at needed, not at size, so a longer buffer keeps its tail untouched.
bool EncodeStore(const KeyRing& ring, unsigned char* out, std::size_t size) {
    const std::size_t needed = StoreBytes(ring.count);
    if (size < needed) return false;
    std::memset(out, 0, needed);
    PutHead(ring, 0, out);
    PutRing(ring, out + kStoreHeadBytes);
    SHA256(out, needed - kStoreChecksumBytes, out + needed - kStoreChecksumBytes);
    return true;
}

std::uint32_t EncodeRing(const KeyRing& ring, unsigned char** bytes, std::size_t* size) {
    if (IsSealed(ring)) return EncodeSealed(ring, bytes, size);
    *size = StoreBytes(ring.count);
    *bytes = static_cast<unsigned char*>(AllocateSecret(*size));
    if (*bytes == nullptr) return VORN_E_NO_MEMORY;
    // The buffer has exactly StoreBytes(ring.count) bytes, so the size test inside cannot fail and
    // the result is not looked at.
    EncodeStore(ring, *bytes, *size);
    return VORN_OK;
}

// A plain file is decoded in full, and on success its ring is in opened for the caller to drop.
// For a sealed file opened is left untouched, and VORN_OK says only that the envelope and header
// are in order, not that the custody would open it.
std::uint32_t InspectStore(const unsigned char* bytes, std::size_t size, StoreSummary* summary, KeyRing* opened,
                           const char** reason) {
    *reason = EnvelopeProblem(bytes, size);
    if (*reason != nullptr) return VORN_E_STORE_DAMAGED;
    // Set before the branch, so a plain file reports an empty custody.
    summary->custody[0] = '\0';
    if (IsSealedFile(bytes)) {
        SealedLayout layout;
        *reason = ParseSealed(bytes, size, &layout);
        if (*reason != nullptr) return VORN_E_STORE_DAMAGED;
        std::memcpy(summary->custody, layout.custody, layout.custodyLen);
        summary->custody[layout.custodyLen] = '\0';
    } else {
        const std::uint32_t status = DecodePlain(bytes, size, opened, reason);
        if (status != VORN_OK) return status;
    }
    summary->generation = Get64(bytes + 8);
    std::memcpy(summary->ringId, bytes + 16, kRingIdBytes);
    return VORN_OK;
}

// On success reason is null. It can also be null beside an error that is not about the content,
// such as VORN_E_NO_MEMORY, so look at the status first.
std::uint32_t DecodeStore(const unsigned char* bytes, std::size_t size, KeyRing* ring, const char** reason) {
    *reason = EnvelopeProblem(bytes, size);
    if (*reason != nullptr) return VORN_E_STORE_DAMAGED;
    if (IsSealedFile(bytes)) return DecodeSealed(bytes, size, ring, reason);
    return DecodePlain(bytes, size, ring, reason);
}

}  // namespace vorn
