// Reading and writing one copy of the key store through the file slots.
#ifndef VORN_STORE_FILES_H
#define VORN_STORE_FILES_H

#include <cstddef>
#include <cstdint>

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
};

// Reads and checks the file at path. Never writes to it.
void ReadCopy(const char* path, StoreCopy* copy);
// Wipes and frees what ReadCopy kept.
void DropCopy(StoreCopy* copy);

// Replaces the file at path with bytes: open (create or truncate), write,
// flush, close. VORN_OK or VORN_E_IO.
std::uint32_t WriteCopy(const char* path, const unsigned char* bytes, std::size_t size);

}  // namespace vorn

#endif
