// The store loader's input, which the seed writer makes as well: two flags
// bytes (the low one first), the primary copy's length (2 bytes, little
// endian), the primary copy, then the backup copy (the rest).
#ifndef QUELT_FUZZ_LOADER_INPUT_H
#define QUELT_FUZZ_LOADER_INPUT_H

#include <cstddef>
#include <cstdint>

#include "memory_files.h"

namespace fuzzing {

enum LoaderFlag : unsigned {
    kPrimaryAbsent = 1u << 0,
    kBackupAbsent = 1u << 1,
    kFixPrimary = 1u << 2,  // its trailing SHA-256 is made to match
    kFixBackup = 1u << 3,
    kPrimaryUnreadable = 1u << 4,
    kBackupUnreadable = 1u << 5,
    kReadOnlyFolder = 1u << 6,
    kBackupIsPrimary = 1u << 7,  // the backup's name is a second link to the primary's file
    kResealPrimary = 1u << 8,    // a sealed copy's ring is in the clear, and sealed before the load (Reseal)
    kResealBackup = 1u << 9,
    kKeyFileMissing = 1u << 10,
    kKeyFileOther = 1u << 11,   // it holds another key, which opens none of the seeds
    kKeyFileShared = 1u << 12,  // its rights reach beyond its owner
};

constexpr std::size_t kLoaderFrameBytes = 4;

struct LoaderInput {
    unsigned flags;
    Bytes primary;
    Bytes backup;
};

// False for an input too short for the frame; a length past the end takes the rest.
inline bool ReadLoaderInput(const std::uint8_t* data, std::size_t size, LoaderInput* input) {
    if (size < kLoaderFrameBytes) return false;
    input->flags = static_cast<unsigned>(data[0]) | static_cast<unsigned>(data[1]) << 8;
    std::size_t primaryLength = static_cast<std::size_t>(data[2]) | static_cast<std::size_t>(data[3]) << 8;
    if (primaryLength > size - kLoaderFrameBytes) primaryLength = size - kLoaderFrameBytes;
    const std::uint8_t* primary = data + kLoaderFrameBytes;
    input->primary.assign(primary, primary + primaryLength);
    input->backup.assign(primary + primaryLength, data + size);
    return true;
}

inline Bytes WriteLoaderInput(unsigned flags, const Bytes& primary, const Bytes& backup) {
    Bytes input = {static_cast<std::uint8_t>(flags & 0xFF), static_cast<std::uint8_t>(flags >> 8),
                   static_cast<std::uint8_t>(primary.size() & 0xFF), static_cast<std::uint8_t>(primary.size() >> 8)};
    input.insert(input.end(), primary.begin(), primary.end());
    input.insert(input.end(), backup.begin(), backup.end());
    return input;
}

}  // namespace fuzzing

#endif
