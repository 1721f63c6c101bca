// Reading and writing one copy of the key store through the file slots.
#ifndef VORN_STORE_FILES_H
#define VORN_STORE_FILES_H

#include <cstddef>
#include <cstdint>

#include "ring/key_ring.h"

namespace vorn {

enum class CopyState { kAbsent, kUnreadable, kDamaged, kValid };

// What one read of one file found. bytes (from allocBlock) holds the whole
// file when it was read; the generation is known only for a valid copy.
struct StoreCopy {
    const char* path;
    CopyState state;
    unsigned char* bytes;
    std::size_t size;
    std::uint64_t generation;
    unsigned char ringId[kRingIdBytes];
    char custody[kMaxCustodyText + 1];  // as its clear header names it; empty for plain
    char home[kMaxHomeText + 1];        // the home and ring name it names; empty for none
    char ringName[kMaxRingName + 1];
    KeyRing opened;  // a valid plain copy's ring, decoded once; empty for a sealed one
};

// Reads and checks the file at path. Never writes to it.
void ReadCopy(const char* path, StoreCopy* copy);
// Wipes and frees what ReadCopy kept, the opened ring included.
void DropCopy(StoreCopy* copy);

// Replaces the file at path with bytes, as one step: they are written to
// path + ".tmp", flushed to the device and renamed over path, so that a crash
// or a full disk leaves either the old file or the new one, whole.
// VORN_OK; VORN_E_READ_ONLY when the folder may not be written to; VORN_E_IO.
std::uint32_t WriteCopy(const char* path, const unsigned char* bytes, std::size_t size);

// Removes a temporary file that a crash left beside path; never fails.
void RemoveLeftover(const char* path);

}  // namespace vorn

#endif
