// Key-store files in every format that vorn reads, written from a ring taken
// apart: for the seeds of the loader, in formats and states that vorn itself
// no longer writes or reaches only rarely. The layouts are store/format.h's.
#ifndef QUELT_FUZZ_STORE_WRITER_H
#define QUELT_FUZZ_STORE_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "memory_files.h"

namespace fuzzing {

struct StoredKey {
    std::uint32_t id;
    std::uint8_t state;  // VORN_KEY_ACTIVE or VORN_KEY_RETIRED
    std::int64_t created;
    std::int64_t retired;  // kept by format 3 only
    unsigned char bytes[32];
};

struct StoredDrop {
    std::uint32_t id;
    unsigned char fingerprint[16];
};

struct Ring {
    std::uint64_t generation;
    unsigned char ringId[16];
    std::int64_t rotationPeriod;  // format 3 only
    std::uint32_t highestId;      // format 3 only
    std::vector<StoredKey> keys;
    std::string home;      // format 4 only: the connection string
    std::string ringName;  // format 4 only: the row's name and settings
    std::vector<StoredKey> twins;   // format 5 only
    std::vector<StoredDrop> drops;  // format 5 only
    // Format 6 only: the custody key's fingerprint in the clear header; empty
    // for the key file's own, as vorn writes it.
    std::vector<unsigned char> fingerprint;
};

enum class StoreFormat {
    kPlain1,   // version 1, plain
    kSealed2,  // version 2, sealed
    kPlain3,   // version 3, plain, as written today
    kSealed3,  // version 3, sealed, as written today
    kSealed4,  // version 4, sealed with a home, as written today for a ring with one
    kSealed5,  // version 5, sealed with a home, twins and drop records: a ring after a fork or a drop
    kSealed6,  // version 6: as 5, with the custody key's fingerprint after the custody text
};

// The ring of a plain store in today's format; aborts on anything else.
Ring ReadPlainStore(const Bytes& store);

// The ring as a file of that format. A sealed one is sealed under the key
// file (kCustody); with clearRing its ring stays in the clear, to be sealed
// by Reseal (sealed_copy.h) when the loader's reseal flag says so.
Bytes WriteStore(const Ring& ring, StoreFormat format, bool clearRing = false);

}  // namespace fuzzing

#endif
