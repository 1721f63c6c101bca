// The key-store file formats, little endian throughout.
//
// Every format starts with a clear head: magic "VRNK" (4), format version
// (2), flags (2; 1 when sealed), generation (8), ring id (16). Then the ring,
// as it is (plain) or sealed under a custody:
//
//   sealed: custody kind (1), zero (1), custody text length (2), custody
//   text, in version 6 only the custody key's fingerprint (16), in version 4
//   to 6 only the home text length (2), home text, ring name length (2) and
//   ring name, then the wrapped ring key length (2), wrapped ring key, nonce
//   (12), sealed length (4), then the ring AES-256-GCM under the ring key
//   with everything before it as associated data, then the tag (16).
//
// Then SHA-256 of everything before it. The ring's layout depends on the
// version:
//
//   version 6 (sealed in file: custody only), written for a ring with a home
//   whose fleet names the custody key file by more than one path (the ring's
//   custodyIdentity): the ring as in version 5, its counts possibly 0. The
//   fingerprint in its clear header is that of the key file's key the ring
//   key was wrapped under in this very write (custody.h), so that a host
//   tells, before any unwrap, whether the key it holds under its own path is
//   the one that opens the copy. A ring without that flag is written as
//   before (3, 4 or 5), which older builds read.
//
//   version 5 (sealed only), written for a ring with a home that holds twins
//   or drop records: the ring as in version 3, then twin count (4, at most
//   kMaxTwins) and per twin a key record as in version 3 (its id that of a
//   key, ids not falling, retired), then drop record count (4, at most
//   kMaxDropRecords, the lowest ids forgotten beyond it) and per record: id
//   (4), key fingerprint (16), ordered by id then fingerprint.
//
//   version 4 (sealed only), written for a ring with a home and neither
//   twins nor drop records: the ring as in version 3, so that hosts of an
//   older build keep reading the row until the first fork or drop. A ring
//   without a home is written in version 3, as before.
//
//   version 3 (plain or sealed), written today: rotation period in seconds
//   (8), highest id ever given out (4), key count (4), then per key: id (4),
//   state (1), zero (3), creation time (8), retirement time (8), key bytes (32).
//
//   version 1 (plain) and 2 (sealed), read only: key count (4), then per key:
//   id (4), state (1), zero (3), creation time (8), key bytes (32). They had
//   no period, dropped no keys, and retired a key when the next was made.
//
// The checksum tells a damaged copy from one that its custody will not
// open, so a damaged copy is restored from the other without the custody.
// A file is used only when its size, magic, version, checksum and keys
// (unique non-zero ids, exactly one active key) are all in order.
#ifndef VORN_STORE_FORMAT_H
#define VORN_STORE_FORMAT_H

#include <cstddef>
#include <cstdint>

#include "custody/custody.h"
#include "ring/key_ring.h"

namespace vorn {

constexpr std::uint16_t kPlainFormatVersion = 1;
constexpr std::uint16_t kSealedFormatVersion = 2;
constexpr std::uint16_t kFormatVersion = 3;
constexpr std::uint16_t kHomeFormatVersion = 4;
constexpr std::uint16_t kMergeFormatVersion = 5;
constexpr std::uint16_t kIdentityFormatVersion = 6;
constexpr std::uint16_t kFlagSealed = 1;
constexpr std::size_t kStoreHeadBytes = 32;
constexpr std::size_t kStoreChecksumBytes = 32;
// The ring's fields before its key records, and one record, in version 3;
// version 1 and 2 keep only the count and records without a retirement time.
constexpr std::size_t kRingFieldBytes = 16;
constexpr std::size_t kStoreKeyBytes = 56;
constexpr std::size_t kOldRingFieldBytes = 4;
constexpr std::size_t kOldStoreKeyBytes = 48;
// Version 5's twin and drop record counts, and one drop record.
constexpr std::size_t kExtraFieldBytes = 8;
constexpr std::size_t kDropRecordBytes = 4 + kFingerprintBytes;
// The smallest valid file: a version 1 store of one key.
constexpr std::size_t kStoreMinBytes = kStoreHeadBytes + kOldRingFieldBytes + kOldStoreKeyBytes + kStoreChecksumBytes;
// A sealed store without its custody text, wrapped key and ring.
constexpr std::size_t kSealedFixedBytes = kStoreHeadBytes + 4 + 2 + 12 + 4 + 16 + kStoreChecksumBytes;
constexpr std::size_t kStoreMaxBytes =
    kSealedFixedBytes + kMaxCustodyText + kCustodyFingerprintBytes + 4 + kMaxHomeText + kMaxRingName + kMaxWrappedKey + kRingFieldBytes +
    kStoreKeyBytes * kMaxKeys + kExtraFieldBytes + kStoreKeyBytes * kMaxTwins + kDropRecordBytes * kMaxDropRecords;

// A plain store's size in the format written today.
constexpr std::size_t StoreBytes(std::uint32_t keyCount) {
    return kStoreHeadBytes + kRingFieldBytes + kStoreKeyBytes * keyCount + kStoreChecksumBytes;
}

// What can be known of a copy without its custody.
struct StoreSummary {
    std::uint16_t version;
    std::uint64_t generation;
    unsigned char ringId[kRingIdBytes];
    // The custody its clear header names; empty for a plain copy. Read, not
    // yet trusted: only opening the copy under it shows that it holds.
    char custody[kMaxCustodyText + 1];
    // The fingerprint of its custody key (version 6), read, not trusted: it
    // only tells which key to try.
    bool hasFingerprint;
    unsigned char fingerprint[kCustodyFingerprintBytes];
    // The home and ring name it names (version 4 and 5); empty for none. Never
    // contacted before the copy has passed its checks.
    char home[kMaxHomeText + 1];
    char ringName[kMaxRingName + 1];
};

// Checks a whole file's bytes: a plain store entirely, a sealed one up to its
// checksum and clear header. A plain store's ring, decoded on the way, is
// put in *opened, so that it need not be decoded again; a sealed one needs
// its custody (DecodeStore) and leaves *opened empty. VORN_OK,
// VORN_E_STORE_DAMAGED (why is put in reason) or VORN_E_NO_MEMORY.
std::uint32_t InspectStore(const unsigned char* bytes, std::size_t size, StoreSummary* summary, KeyRing* opened,
                           const char** reason);

// Fills ring from a whole file's bytes, a sealed store through its custody:
// the one its header names, or custody (then the ring's) when given, another
// text for the same key (a host names the fleet's key file by its own path).
// VORN_OK, VORN_E_STORE_DAMAGED (why is put in reason), VORN_E_NO_MEMORY, or
// the custody's status when it does not open the ring.
std::uint32_t DecodeStore(const unsigned char* bytes, std::size_t size, KeyRing* ring, const char** reason,
                          const char* custody = nullptr);

// The file's bytes for ring: sealed under its custody with a fresh ring key
// (with the custody key's fingerprint in version 6), or plain. *bytes (from AllocateSecret) and *size are the caller's to
// ReleaseSecret.
// VORN_OK, VORN_E_NO_MEMORY, VORN_E_RANDOM (no ring key or nonce could be
// drawn), VORN_E_IO (the ring could not be sealed, logged) or the custody's
// status.
std::uint32_t EncodeRing(const KeyRing& ring, unsigned char** bytes, std::size_t* size);

// The format version ring is written in.
std::uint16_t StoreVersion(const KeyRing& ring);

// Writes the plain form of ring into out (StoreBytes(ring.count) bytes); false when out is too small.
bool EncodeStore(const KeyRing& ring, unsigned char* out, std::size_t size);

}  // namespace vorn

#endif
