/*
 * Turns a key ring into the bytes of a store file and back, plain or sealed under a custody. A
 * store is a clear head, a body and a SHA-256 checksum over both. Reading passes EnvelopeProblem
 * first, then DecodePlain or DecodeSealed, which share GetRing; for a sealed store InspectStore
 * stops at the clear header, while DecodeStore opens the ring. Writing goes from EncodeRing to
 * EncodeStore or EncodeSealed, which share PutRing. A sealed store's version follows from the
 * ring's content, so its size, header and body must all ask VersionOf.
 */
#include "store/format.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>

#include "byte_cursor.h"
#include "custody/seal.h"
#include "services.h"

namespace vorn {
namespace {

using companion::ByteReader;
using companion::ByteWriter;

constexpr unsigned char kMagic[4] = {'V', 'R', 'N', 'K'};

// These asserts tie the size constants to the fields that the Put and Get functions below write
// and read. A field added on one side alone would otherwise show only when a store no longer
// parses.
static_assert(sizeof kMagic + 2 + 2 + 8 + kRingIdBytes == kStoreHeadBytes,
              "head: magic, version, flags, generation, ring id");
static_assert(8 + 4 + 4 == kRingFieldBytes && 4 == kOldRingFieldBytes, "ring fields: period, highest id, count");
static_assert(4 + 1 + 3 + 8 + 8 + VORN_KEY_BYTES == kStoreKeyBytes &&
                  4 + 1 + 3 + 8 + VORN_KEY_BYTES == kOldStoreKeyBytes,
              "key record: id, state, padding, created, retired (version 3 only), key bytes");
// Counts the fixed parts only. EncodeSealed adds the custody text, the wrapped key, the sealed
// ring, the home texts and the fingerprint.
static_assert(kSealedFixedBytes == kStoreHeadBytes + 4 + 2 + kSealNonceBytes + 4 + kSealTagBytes + kStoreChecksumBytes,
              "sealed: custody kind, zero and text length, wrapped key length, nonce, sealed length, tag");
static_assert(SHA256_DIGEST_LENGTH == kStoreChecksumBytes, "checksum");

// How a version lays its ring out.
struct RingLayout {
    std::size_t fieldBytes;  // before the key records
    std::size_t keyBytes;    // one record
    bool lifecycle;          // period, highest id and retirement times are kept
};

constexpr RingLayout kRingLayout{kRingFieldBytes, kStoreKeyBytes, true};
// Shorter by 12 bytes of ring fields (period and highest id) and by 8 bytes in each record (the
// retirement time). Stores are still read in this layout but no longer written in it.
constexpr RingLayout kOldRingLayout{kOldRingFieldBytes, kOldStoreKeyBytes, false};

bool NamesHome(std::uint16_t version) {
    return version == kHomeFormatVersion || version == kMergeFormatVersion || version == kIdentityFormatVersion;
}

RingLayout LayoutOf(std::uint16_t version) {
    return version == kFormatVersion || NamesHome(version) ? kRingLayout : kOldRingLayout;
}

bool HasExtras(const KeyRing& ring) { return ring.twinCount != 0 || ring.dropCount != 0; }

// Asked of the version and not of the ring's counts: a version 6 store holds both counts even when
// they are zero, and GetRing expects them there.
bool KeepsExtras(std::uint16_t version) { return version == kMergeFormatVersion || version == kIdentityFormatVersion; }

bool InFileCustody(const KeyRing& ring) { return std::strncmp(ring.custody, "file:", 5) == 0; }

// A ring with a home is written in version 4, or 5 once it has twins or drop
// records, or 6 when its fleet names its key file by several paths; every
// other in version 3, as before homes.
std::uint16_t VersionOf(const KeyRing& ring) {
    // The order of these tests matters. A ring with both an identity in file custody and extras
    // gets version 6, which keeps the extras as well; testing HasExtras first would give version 5
    // and lose the fingerprint.
    if (!HasHome(ring)) return kFormatVersion;
    if (ring.custodyIdentity && InFileCustody(ring)) return kIdentityFormatVersion;
    return HasExtras(ring) ? kMergeFormatVersion : kHomeFormatVersion;
}

// Must equal what PutRing writes, byte for byte, because EncodeSealed sizes both the plain buffer
// and the sealed part from it. Three keys, one twin and two drop records in version 5 make 16 + 4
// * kStoreKeyBytes + kExtraFieldBytes + 2 * kDropRecordBytes.
std::size_t RingBytes(const KeyRing& ring) {
    const std::size_t extras = KeepsExtras(VersionOf(ring))
                                   ? kExtraFieldBytes + kStoreKeyBytes * ring.twinCount + kDropRecordBytes * ring.dropCount
                                   : 0;
    return kRingFieldBytes + kStoreKeyBytes * ring.count + extras;
}

// The clear head that every copy starts with.
struct StoreHead {
    const unsigned char* magic;
    std::uint16_t version;
    std::uint16_t flags;
    std::uint64_t generation;
    const unsigned char* ringId;
};

// magic and ringId point into the bytes being read, so the head may not outlive them. The magic is
// only fetched here; EnvelopeProblem compares it.
bool GetHead(ByteReader* in, StoreHead* head) {
    return in->GetBytes(&head->magic, sizeof kMagic) && in->GetU16LE(&head->version) && in->GetU16LE(&head->flags) &&
           in->GetU64LE(&head->generation) && in->GetBytes(&head->ringId, kRingIdBytes);
}

bool PutHead(ByteWriter* out, const KeyRing& ring, std::uint16_t version, std::uint16_t flags) {
    return out->PutBytes(kMagic, sizeof kMagic) && out->PutU16LE(version) && out->PutU16LE(flags) &&
           out->PutU64LE(ring.generation) && out->PutBytes(ring.ringId, kRingIdBytes);
}

// Puts the checksum of everything written so far, from start, after it.
bool PutChecksum(ByteWriter* out, const unsigned char* start) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // Written() is taken before the digest is put, so the digest covers head and body but not
    // itself, the same span that EnvelopeProblem hashes.
    SHA256(start, out->Written(), digest);
    return out->PutBytes(digest, sizeof digest);
}

// One key record, as layout keeps it; why it is refused, or null.
const char* GetKey(ByteReader* in, const RingLayout& layout, Key* key) {
    unsigned char padding[3];
    std::uint64_t created = 0;
    std::uint64_t retired = 0;
    // The chain fixes the order of the fields in the file, and it must stay the order of PutKey.
    // Without lifecycle the retirement time is not in the record and remains 0, until
    // DeriveRetirement can fill it.
    const bool whole = in->GetU32LE(&key->id) && in->GetU8(&key->state) && in->CopyBytes(padding, sizeof padding) &&
                       in->GetU64LE(&created) && (!layout.lifecycle || in->GetU64LE(&retired)) &&
                       in->CopyBytes(key->bytes, VORN_KEY_BYTES);
    if (!whole) return "key count does not match the size";
    key->created = static_cast<std::int64_t>(created);
    key->retired = static_cast<std::int64_t>(retired);
    if (padding[0] != 0 || padding[1] != 0 || padding[2] != 0) return "key record padding is not zero";
    if (key->id == 0) return "key id 0";
    if (key->state != kKeyActive && key->state != kKeyRetired) return "unknown key state";
    return nullptr;
}

// Reads and checks the keys of a ring whose bytes passed the checksum, and indexes it.
const char* GetKeys(ByteReader* in, const RingLayout& layout, KeyRing* ring) {
    std::uint32_t active = 0;
    for (std::uint32_t i = 0; i < ring->count; ++i) {
        const char* problem = GetKey(in, layout, &ring->keys[i]);
        if (problem != nullptr) return problem;
        if (ring->keys[i].state == kKeyActive) ++active;
    }
    // Runs after the loop because a repeated id shows only once the ids are all in. The active
    // count is judged last: none and two are both refused, so a ring that loads has one active
    // key.
    if (!IndexRing(ring)) return "key id appears twice";
    return active == 1 ? nullptr : "not exactly one active key";
}

// A store of the old formats retired each key when it made the next one.
void DeriveRetirement(KeyRing* ring) {
    if (!ring->ascending) return;  // no rotation makes such a ring: the times stay unknown
    // Keys created at 100, 200 and 300, the first two retired, get the retirement times 200 and
    // 300. The last key has no successor, so the loop stops before it and keys[i + 1] stays inside
    // the array.
    for (std::uint32_t i = 0; i + 1 < ring->count; ++i) {
        if (ring->keys[i].state == kKeyRetired) ring->keys[i].retired = ring->keys[i + 1].created;
    }
}

// Mirrors GetKey with kRingLayout, field for field. The results of the single puts are not looked
// at, because PutRing asks out->Ok() at the end.
void PutKey(ByteWriter* out, const Key& key) {
    out->PutU32LE(key.id);
    out->PutU8(key.state);
    out->PutZeros(3);
    out->PutU64LE(static_cast<std::uint64_t>(key.created));
    out->PutU64LE(static_cast<std::uint64_t>(key.retired));
    out->PutBytes(key.bytes, VORN_KEY_BYTES);
}

// The ring's fields and key records, as both forms keep them, and version
// 5's twins and drop records.
bool PutRing(ByteWriter* out, const KeyRing& ring) {
    out->PutU64LE(static_cast<std::uint64_t>(ring.rotationPeriod));
    out->PutU32LE(HighestKeyId(ring));
    out->PutU32LE(ring.count);
    for (std::uint32_t i = 0; i < ring.count; ++i) PutKey(out, ring.keys[i]);
    // Versions 3 and 4 end with the key records, and GetRing demands that nothing follows them
    // there.
    if (!KeepsExtras(VersionOf(ring))) return out->Ok();
    out->PutU32LE(ring.twinCount);
    for (std::uint32_t i = 0; i < ring.twinCount; ++i) PutKey(out, ring.twins[i]);
    out->PutU32LE(ring.dropCount);
    for (std::uint32_t i = 0; i < ring.dropCount; ++i) {
        out->PutU32LE(ring.drops[i].id);
        out->PutBytes(ring.drops[i].fingerprint, kFingerprintBytes);
    }
    return out->Ok();
}

// Not a fault of the file: the caller answers it with VORN_E_NO_MEMORY.
constexpr const char kNoMemory[] = "no memory for its twins or drop records";

// Version 5's twins and drop records, all that is left of in after the keys.
const char* GetExtras(ByteReader* in, KeyRing* ring) {
    std::uint32_t twins = 0;
    // The count is bounded before memory is asked for by it. The 4 is the drop count that must
    // still follow: three twins need at least 3 * kStoreKeyBytes + 4 bytes.
    if (!in->GetU32LE(&twins) || twins > kMaxTwins || in->Left() < kStoreKeyBytes * twins + 4) {
        return "twin count does not match the size";
    }
    // Asks for no drop records yet: their count comes after the twins, and they get their own
    // memory below.
    if (AllocateExtras(ring, twins, 0) != VORN_OK) return kNoMemory;
    for (std::uint32_t i = 0; i < twins; ++i) {
        Key& twin = ring->twins[i];
        const char* problem = GetKey(in, kRingLayout, &twin);
        if (problem != nullptr) return problem;
        // Twins stand in order of id, but equal neighbours pass, so one id may have several twins:
        // 4, 4, 7 is accepted and 7, 4 is not.
        if (twin.state != kKeyRetired || FindKey(*ring, twin.id) == nullptr || (i > 0 && twin.id < ring->twins[i - 1].id)) {
            return "a twin is not a retired key under an id of the ring";
        }
    }
    std::uint32_t drops = 0;
    // An exact match and not a minimum, because the drop records end the body. It also means that
    // the reads in the loop below cannot run short.
    if (!in->GetU32LE(&drops) || drops > kMaxDropRecords || in->Left() != kDropRecordBytes * drops) {
        return "drop record count does not match the size";
    }
    if (drops != 0) {
        ring->drops = static_cast<DropRecord*>(Allocate(sizeof(DropRecord) * drops));
        if (ring->drops == nullptr) return kNoMemory;
        // Set only once the memory is there, so that a failed allocation leaves no count without
        // its array for DropRing.
        ring->dropCount = drops;
    }
    for (std::uint32_t i = 0; i < drops; ++i) {
        DropRecord& record = ring->drops[i];
        in->GetU32LE(&record.id);
        in->CopyBytes(record.fingerprint, kFingerprintBytes);
        if (record.id == 0) return "drop record of key id 0";
        // The records must rise strictly, by id and then by fingerprint, so a repeated one is
        // refused. With fingerprints A below B, the order 5 A, 5 B, 7 A passes, while 5 A, 5 A
        // does not.
        if (i > 0 && (record.id < ring->drops[i - 1].id ||
                      (record.id == ring->drops[i - 1].id &&
                       std::memcmp(record.fingerprint, ring->drops[i - 1].fingerprint, kFingerprintBytes) <= 0))) {
            return "drop records out of order";
        }
    }
    return nullptr;
}

// Fills ring from its fields and records, all of in, laid out as version says.
std::uint32_t GetRing(ByteReader in, std::uint16_t version, KeyRing* ring, const char** reason) {
    const RingLayout layout = LayoutOf(version);
    std::uint64_t period = 0;
    std::uint32_t highest = 0;
    std::uint32_t count = 0;
    const bool fields = layout.lifecycle ? in.GetU64LE(&period) && in.GetU32LE(&highest) && in.GetU32LE(&count)
                                         : in.GetU32LE(&count);
    const bool extras = KeepsExtras(version);
    // Without extras the records must fill the rest exactly. With extras this is only a lower
    // bound, and GetExtras settles where the body ends.
    const std::size_t keyBytes = layout.keyBytes * count;
    if (!fields || count == 0 || count > kMaxKeys ||
        (extras ? in.Left() < keyBytes + kExtraFieldBytes : in.Left() != keyBytes)) {
        *reason = "key count does not match the size";
        return VORN_E_STORE_DAMAGED;
    }
    // The period is stored unsigned but kept signed: a stored value of 2^63 or more would come out
    // negative.
    if (static_cast<std::int64_t>(period) < 0) {
        *reason = "negative rotation period";
        return VORN_E_STORE_DAMAGED;
    }
    const std::uint32_t status = AllocateRing(ring, count);
    if (status != VORN_OK) return status;
    ring->rotationPeriod = static_cast<std::int64_t>(period);
    ring->highestId = highest;
    *reason = GetKeys(&in, layout, ring);
    if (*reason == nullptr && extras) {
        *reason = GetExtras(&in, ring);
        // The ids the extras gave out count as given out too.
        if (*reason == nullptr) IndexRing(ring);
    }
    if (*reason != nullptr) {
        // Drops what was filled so far, so callers need not clean up after a refused body.
        DropRing(ring);
        // Compares the address, not the text. kNoMemory must therefore be returned as it is;
        // another string with the same words would be answered as damage.
        return *reason == kNoMemory ? VORN_E_NO_MEMORY : VORN_E_STORE_DAMAGED;
    }
    // Needs the creation times of the neighbouring keys, so it waits until the whole ring has been
    // read and checked.
    if (!layout.lifecycle) DeriveRetirement(ring);
    return VORN_OK;
}

// Where the parts of a sealed store lie, found from its clear header.
struct SealedLayout {
    const char* custody;  // not NUL-terminated
    std::size_t custodyLen;
    const unsigned char* fingerprint;  // version 6: the custody key's; null for none
    const char* home;  // version 4: the home text and ring name, not NUL-terminated
    std::size_t homeLen;
    const char* ringName;
    std::size_t ringNameLen;
    const unsigned char* wrapped;
    std::size_t wrappedLen;
    const unsigned char* nonce;
    std::size_t headLen;  // the associated data: everything before the sealed ring
    const unsigned char* sealed;
    std::size_t sealedLen;
    const unsigned char* tag;
};

// A length-prefixed text of 1 to limit bytes without a NUL; false when it is not one.
bool GetText(ByteReader* in, std::size_t limit, const char** text, std::size_t* length) {
    std::uint16_t count = 0;
    const unsigned char* at = nullptr;
    if (!in->GetU16LE(&count) || count == 0 || count > limit || !in->GetBytes(&at, count)) return false;
    // A NUL inside would end the text early once CopyHome has made a C string of it.
    if (std::memchr(at, '\0', count) != nullptr) return false;
    *text = reinterpret_cast<const char*>(at);
    *length = count;
    return true;
}

// Writes no NUL, as the two length bytes take its place: "ab" takes four bytes.
bool PutText(ByteWriter* out, const char* text) {
    const std::size_t length = std::strlen(text);
    return out->PutU16LE(static_cast<std::uint16_t>(length)) &&
           out->PutBytes(reinterpret_cast<const unsigned char*>(text), length);
}

// The parts of the sealed store of version that starts at bytes, from rest:
// what follows its head, up to the checksum.
const char* ParseSealed(const unsigned char* bytes, std::uint16_t version, ByteReader rest, SealedLayout* layout) {
    std::uint8_t kind = 0;
    std::uint8_t zero = 0;
    std::uint16_t custodyLen = 0;
    if (!rest.GetU8(&kind) || !rest.GetU8(&zero) || !rest.GetU16LE(&custodyLen)) return "truncated custody";
    if (zero != 0 || kind == kCustodyNone) return "bad custody kind";
    const unsigned char* custody = nullptr;
    if (custodyLen == 0 || custodyLen > kMaxCustodyText || !rest.GetBytes(&custody, custodyLen)) {
        return "bad custody text";
    }
    if (std::memchr(custody, '\0', custodyLen) != nullptr) return "bad custody text";
    layout->custody = reinterpret_cast<const char*>(custody);
    layout->custodyLen = custodyLen;
    layout->fingerprint = nullptr;
    if (version == kIdentityFormatVersion) {
        // Only a key file has a fingerprint; a token's or an account's key is named by its text alone.
        if (kind != kCustodyFile) return "a key fingerprint for a custody that is no key file";
        if (!rest.GetBytes(&layout->fingerprint, kCustodyFingerprintBytes)) return "bad custody fingerprint";
    }
    // Zero lengths mark a version without a home. The pointers home and ringName stay unset then,
    // so the length must be tested before either is used, as CopyHome does.
    layout->homeLen = 0;
    layout->ringNameLen = 0;
    if (NamesHome(version) &&
        (!GetText(&rest, kMaxHomeText, &layout->home, &layout->homeLen) ||
         !GetText(&rest, kMaxRingName, &layout->ringName, &layout->ringNameLen))) {
        return "bad home text";
    }
    std::uint16_t wrappedLen = 0;
    // When the bytes run out here, the blame goes to the text just before: the home text if there
    // was one, else the custody text.
    if (!rest.GetU16LE(&wrappedLen)) return layout->homeLen == 0 ? "bad custody text" : "bad home text";
    std::uint32_t sealedLen = 0;
    if (wrappedLen == 0 || wrappedLen > kMaxWrappedKey || !rest.GetBytes(&layout->wrapped, wrappedLen) ||
        !rest.GetBytes(&layout->nonce, kSealNonceBytes) || !rest.GetU32LE(&sealedLen)) {
        return "bad wrapped ring key";
    }
    layout->wrappedLen = wrappedLen;
    // Measured after the sealed length and before the sealed ring, the same spot where
    // EncodeSealed takes out.Written(). If the two differed, Open would get other associated data
    // than Seal did and would refuse the store.
    layout->headLen = static_cast<std::size_t>(rest.Data() - bytes);
    layout->sealedLen = sealedLen;
    // rest ends where the checksum begins, so nothing may be left once the tag is read; a byte too
    // many is refused like one too few.
    if (!rest.GetBytes(&layout->sealed, sealedLen) || !rest.GetBytes(&layout->tag, kSealTagBytes) ||
        rest.Left() != 0) {
        return "bad sealed length";
    }
    return nullptr;
}

// Size, magic, checksum and version: what every copy must pass first. On
// success head holds its head and rest what follows, up to the checksum.
const char* EnvelopeProblem(const unsigned char* bytes, std::size_t size, StoreHead* head, ByteReader* rest) {
    // Comes before the subtraction of kStoreChecksumBytes below, which would wrap for a size
    // smaller than the checksum.
    if (size < kStoreMinBytes || size > kStoreMaxBytes) return "size out of range";
    ByteReader whole(bytes, size);
    const unsigned char* checksum = nullptr;
    // rest receives only the span before the checksum, so no later parser can take checksum bytes
    // for content.
    if (!whole.GetSpan(rest, size - kStoreChecksumBytes) || !whole.GetBytes(&checksum, kStoreChecksumBytes) ||
        !GetHead(rest, head) || std::memcmp(head->magic, kMagic, sizeof kMagic) != 0) {
        return "not a key-store file";
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes, size - kStoreChecksumBytes, digest);
    // Not secret, but a constant-time comparison costs nothing here.
    if (CRYPTO_memcmp(digest, checksum, sizeof digest) != 0) return "checksum mismatch";
    const std::uint16_t version = head->version;
    const std::uint16_t flags = head->flags;
    // The flags must fit the version. Version 3 may be plain or sealed, the two older formats have
    // one form each, and a version that names a home must be sealed, the same rule that EncodeRing
    // keeps.
    const bool known = (version == kPlainFormatVersion && flags == 0) ||
                       (version == kSealedFormatVersion && flags == kFlagSealed) ||
                       (version == kFormatVersion && (flags == 0 || flags == kFlagSealed)) ||
                       (NamesHome(version) && flags == kFlagSealed);
    return known ? nullptr : "unsupported format version";
}

// The home and ring name of layout into home and ringName (both empty for none).
void CopyHome(const SealedLayout& layout, char (&home)[kMaxHomeText + 1], char (&ringName)[kMaxRingName + 1]) {
    // A store without a home has neither: no bytes to copy, and no pointer to them.
    if (layout.homeLen != 0) std::memcpy(home, layout.home, layout.homeLen);
    // The arrays are one longer than the limits, so a text of full length still has room for its
    // NUL; length 0 gives an empty string.
    home[layout.homeLen] = '\0';
    if (layout.ringNameLen != 0) std::memcpy(ringName, layout.ringName, layout.ringNameLen);
    ringName[layout.ringNameLen] = '\0';
}

// Finds the parts of the store, has the custody unwrap the ring key, opens the sealed ring with
// that key and reads the result with GetRing. A non-null under is used in place of the custody
// that the header names, and the ring then carries that text.
std::uint32_t DecodeSealed(const unsigned char* bytes, const StoreHead& head, ByteReader rest, KeyRing* ring,
                           const char** reason, const char* under) {
    SealedLayout layout;
    *reason = ParseSealed(bytes, head.version, rest, &layout);
    if (*reason != nullptr) return VORN_E_STORE_DAMAGED;
    char custody[kMaxCustodyText + 1];
    if (under != nullptr) {
        // Checked before the copy, because custody has room for kMaxCustodyText characters and the
        // NUL. The header's own text passed the same limit in ParseSealed.
        if (std::strlen(under) > kMaxCustodyText) return VORN_E_BAD_ARGUMENT;
        std::memcpy(custody, under, std::strlen(under) + 1);
    } else {
        std::memcpy(custody, layout.custody, layout.custodyLen);
        custody[layout.custodyLen] = '\0';
    }
    SecretKey<kRingKeyBytes> ringKey;
    if (ringKey.bytes == nullptr) return VORN_E_NO_MEMORY;
    std::uint32_t status = UnwrapRingKey(custody, layout.wrapped, layout.wrappedLen, ringKey.bytes);
    if (status != VORN_OK) {
        *reason = "its custody does not open it";
        return status;
    }
    auto* keys = static_cast<unsigned char*>(AllocateSecret(layout.sealedLen));
    if (keys == nullptr) return VORN_E_NO_MEMORY;
    // The clear header goes in as associated data, so a changed generation, custody or home fails
    // here even under a matching checksum.
    const bool opened = Open(ringKey.bytes, layout.nonce, bytes, layout.headLen, layout.sealed, layout.sealedLen,
                             layout.tag, keys);
    if (!opened) {
        // The checksum held, so this is no accident: refuse it as the custody's refusal.
        ReleaseSecret(keys, layout.sealedLen);
        *reason = "the sealed ring does not open under its ring key";
        return VORN_E_CUSTODY_REFUSED;
    }
    status = GetRing(ByteReader(keys, layout.sealedLen), head.version, ring, reason);
    // Released before the status is looked at, so the opened keys do not stay in memory when
    // GetRing refuses them.
    ReleaseSecret(keys, layout.sealedLen);
    if (status != VORN_OK) return status;
    ring->generation = head.generation;
    std::memcpy(ring->ringId, head.ringId, kRingIdBytes);
    std::memcpy(ring->custody, custody, std::strlen(custody) + 1);
    // Only the fact is kept, so that VersionOf can choose version 6 again. The fingerprint itself
    // comes anew from WrapRingKey at each write.
    ring->custodyIdentity = layout.fingerprint != nullptr;
    CopyHome(layout, ring->home, ring->ringName);
    return VORN_OK;
}

// The ring of a plain store whose envelope passed.
std::uint32_t DecodePlain(const StoreHead& head, ByteReader rest, KeyRing* ring, const char** reason) {
    // GetRing fills the keys and ring fields from the body. The generation and ring id stand in
    // the head, so they are added here, and only once the body was accepted.
    const std::uint32_t status = GetRing(rest, head.version, ring, reason);
    if (status != VORN_OK) return status;
    ring->generation = head.generation;
    std::memcpy(ring->ringId, head.ringId, kRingIdBytes);
    return VORN_OK;
}

// A sealed store's clear header up to and with the sealed length; *nonce
// is left for the caller to fill.
bool PutSealedHead(ByteWriter* out, const KeyRing& ring, CustodyKind kind, const CustodyIdentity& identity,
                   const unsigned char* wrapped, std::size_t wrappedLen, std::size_t sealedLen, unsigned char** nonce) {
    const std::uint16_t version = VersionOf(ring);
    // The order must stay that of ParseSealed. A version 6 ring whose fingerprint is not known
    // fails the whole header, and EncodeSealed then returns an error and no bytes.
    return PutHead(out, ring, version, kFlagSealed) && out->PutU8(kind) && out->PutU8(0) &&
           PutText(out, ring.custody) &&
           (version != kIdentityFormatVersion ||
            (identity.known && out->PutBytes(identity.fingerprint, kCustodyFingerprintBytes))) &&
           (!NamesHome(version) || (PutText(out, ring.home) && PutText(out, ring.ringName))) &&
           out->PutU16LE(static_cast<std::uint16_t>(wrappedLen)) && out->PutBytes(wrapped, wrappedLen) &&
           out->Reserve(nonce, kSealNonceBytes) && out->PutU32LE(static_cast<std::uint32_t>(sealedLen));
}

// Draws a new ring key and nonce at each call, so the same ring encoded twice gives different
// bytes. On success the caller owns *bytes; a failure after its allocation releases it and leaves
// null.
std::uint32_t EncodeSealed(const KeyRing& ring, unsigned char** bytes, std::size_t* size) {
    CustodyKind kind;
    std::uint32_t status = ParseCustody(ring.custody, &kind);
    if (status != VORN_OK) return status;
    const CallbackTable& services = Services();
    SecretKey<kRingKeyBytes> ringKey;
    unsigned char wrapped[kMaxWrappedKey];
    // Goes in as the room in wrapped and comes back as the length in use, which the size and the
    // header below rely on.
    std::size_t wrappedLen = sizeof wrapped;
    if (ringKey.bytes == nullptr) return VORN_E_NO_MEMORY;
    if (services.fillRandom(ringKey.bytes, kRingKeyBytes) != 1) return VORN_E_RANDOM;
    CustodyIdentity identity{};
    status = WrapRingKey(ring.custody, ringKey.bytes, wrapped, &wrappedLen, &identity);
    if (status != VORN_OK) return status;
    const std::size_t sealedLen = RingBytes(ring);
    *size = kSealedFixedBytes + std::strlen(ring.custody) + wrappedLen + sealedLen;
    // The 4 is the two 16-bit lengths that PutText writes: a home of 10 characters and a ring name
    // of 5 add 19 bytes.
    if (HasHome(ring)) *size += 4 + std::strlen(ring.home) + std::strlen(ring.ringName);
    if (VersionOf(ring) == kIdentityFormatVersion) *size += kCustodyFingerprintBytes;
    *bytes = static_cast<unsigned char*>(AllocateSecret(*size));
    auto* keys = static_cast<unsigned char*>(AllocateSecret(sealedLen));
    if (*bytes == nullptr || keys == nullptr) {
        // One of the two may have been allocated, so both are handed back.
        ReleaseSecret(keys, sealedLen);
        ReleaseSecret(*bytes, *size);
        *bytes = nullptr;
        return VORN_E_NO_MEMORY;
    }
    ByteWriter out(*bytes, *size);
    ByteWriter plain(keys, sealedLen);
    unsigned char* nonce = nullptr;
    unsigned char* sealed = nullptr;
    unsigned char* tag = nullptr;
    bool framed = PutSealedHead(&out, ring, kind, identity, wrapped, wrappedLen, sealedLen, &nonce);
    const std::size_t headLen = out.Written();
    // Reserves the places of the sealed ring and the tag in the output, while the ring itself is
    // first written in the clear to keys. Seal then fills the reserved places.
    framed = framed && out.Reserve(&sealed, sealedLen) && out.Reserve(&tag, kSealTagBytes) && PutRing(&plain, ring);
    // The nonce lies inside the header that Seal takes as associated data, so it must be filled
    // before Seal runs. Sealing first would bind the store to bytes that change afterwards.
    if (!framed) {
        status = VORN_E_IO;  // the sizes above disagree with the layout: no file is written from it
    } else if (services.fillRandom(nonce, kSealNonceBytes) != 1) {
        status = VORN_E_RANDOM;
    } else if (!Seal(ringKey.bytes, nonce, *bytes, headLen, keys, sealedLen, sealed, tag)) {
        VORN_LOG(kLogError, "the key ring could not be sealed under its ring key (OpenSSL failed); nothing written");
        status = VORN_E_IO;
    }
    ReleaseSecret(keys, sealedLen);
    // Comes last because it covers the sealed ring and the tag, which Seal has only now filled in.
    if (status == VORN_OK && !PutChecksum(&out, *bytes)) status = VORN_E_IO;
    if (status != VORN_OK) {
        ReleaseSecret(*bytes, *size);
        *bytes = nullptr;
    }
    return status;
}

}  // namespace

// An unsealed ring reports version 3 whatever VersionOf would say, since EncodeStore writes that
// version for it.
std::uint16_t StoreVersion(const KeyRing& ring) { return IsSealed(ring) ? VersionOf(ring) : kFormatVersion; }

// Writes the plain form. StoreBytes counts key records only, which fits a ring without a home, as
// PutRing then adds no extras; EncodeRing turns away an unsealed ring that has one. A larger
// buffer is fine, as the writer is held to needed.
bool EncodeStore(const KeyRing& ring, unsigned char* out, std::size_t size) {
    const std::size_t needed = StoreBytes(ring.count);
    if (size < needed) return false;
    ByteWriter writer(out, needed);
    return PutHead(&writer, ring, kFormatVersion, 0) && PutRing(&writer, ring) && PutChecksum(&writer, out);
}

// On success the caller owns *bytes and gives it back with ReleaseSecret and *size, in both forms.
std::uint32_t EncodeRing(const KeyRing& ring, unsigned char** bytes, std::size_t* size) {
    if (HasHome(ring) && !IsSealed(ring)) return VORN_E_HOME_NEEDS_CUSTODY;  // the row would hold the keys in the clear
    if (IsSealed(ring)) return EncodeSealed(ring, bytes, size);
    *size = StoreBytes(ring.count);
    *bytes = static_cast<unsigned char*>(AllocateSecret(*size));
    if (*bytes == nullptr) return VORN_E_NO_MEMORY;
    EncodeStore(ring, *bytes, *size);
    return VORN_OK;
}

// Needs no custody. For a sealed store VORN_OK says that the envelope and clear header are in
// order, not that the ring can be opened, and opened is left untouched. A plain store is decoded
// in full, so its keys have been checked too.
std::uint32_t InspectStore(const unsigned char* bytes, std::size_t size, StoreSummary* summary, KeyRing* opened,
                           const char** reason) {
    StoreHead head;
    ByteReader rest;
    *reason = EnvelopeProblem(bytes, size, &head, &rest);
    if (*reason != nullptr) return VORN_E_STORE_DAMAGED;
    // Emptied first, because a plain store names no custody, home or ring name and nothing below
    // would set them.
    summary->custody[0] = '\0';
    summary->hasFingerprint = false;
    summary->home[0] = '\0';
    summary->ringName[0] = '\0';
    if (head.flags == kFlagSealed) {
        SealedLayout layout;
        *reason = ParseSealed(bytes, head.version, rest, &layout);
        if (*reason != nullptr) return VORN_E_STORE_DAMAGED;
        // Fits with its NUL, as ParseSealed refused any text longer than kMaxCustodyText.
        std::memcpy(summary->custody, layout.custody, layout.custodyLen);
        summary->custody[layout.custodyLen] = '\0';
        summary->hasFingerprint = layout.fingerprint != nullptr;
        if (summary->hasFingerprint) std::memcpy(summary->fingerprint, layout.fingerprint, kCustodyFingerprintBytes);
        CopyHome(layout, summary->home, summary->ringName);
    } else {
        const std::uint32_t status = DecodePlain(head, rest, opened, reason);
        if (status != VORN_OK) return status;
    }
    summary->version = head.version;
    summary->generation = head.generation;
    std::memcpy(summary->ringId, head.ringId, kRingIdBytes);
    return VORN_OK;
}

// custody matters for a sealed store only: it replaces the text in the header, and null means to
// use the header's own. A plain store ignores it.
std::uint32_t DecodeStore(const unsigned char* bytes, std::size_t size, KeyRing* ring, const char** reason,
                          const char* custody) {
    StoreHead head;
    ByteReader rest;
    *reason = EnvelopeProblem(bytes, size, &head, &rest);
    if (*reason != nullptr) return VORN_E_STORE_DAMAGED;
    // The flags decide and not the version, because version 3 exists in both forms.
    if (head.flags == kFlagSealed) return DecodeSealed(bytes, head, rest, ring, reason, custody);
    return DecodePlain(head, rest, ring, reason);
}

}  // namespace vorn
