// The home-row target's input, which the seed writer makes as well: a flags
// byte, then (with kOwnColumns) the row's generation (8 bytes, little endian)
// and ring id (16), then the row's store (the rest). Without kOwnColumns the
// columns are those the store's clear head names, as vorn writes them.
#ifndef QUELT_FUZZ_ROW_INPUT_H
#define QUELT_FUZZ_ROW_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "memory_files.h"

namespace fuzzing {

// The home and ring name of the seeds' format-4 stores: a socket folder that
// no server has, and a ring whose row is read at every look.
constexpr const char kSeedHome[] = "host=/nonexistent/quelt-fuzz dbname=vorn user=quelt";
constexpr const char kSeedRingName[] = "fuzz;refresh=0";
constexpr const char kSeedRowName[] = "fuzz";

enum RowFlag : unsigned {
    kRowAbsent = 1u << 0,
    kHomeAway = 1u << 1,
    kOwnColumns = 1u << 2,
    kRowFix = 1u << 3,     // the store's trailing SHA-256 is made to match
    kRowReseal = 1u << 4,  // its ring is in the clear, and sealed before the read (Reseal)
    kOtherName = 1u << 5,  // the row is under another ring name
};

constexpr std::size_t kRowColumnBytes = 8 + 16;

struct RowInput {
    unsigned flags = 0;
    std::uint64_t generation = 0;
    unsigned char ringId[16] = {};
    Bytes store;
};

inline std::uint64_t Little64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

// False for an input too short for its frame.
inline bool ReadRowInput(const std::uint8_t* data, std::size_t size, RowInput* input) {
    if (size < 1) return false;
    input->flags = data[0];
    std::size_t at = 1;
    if (input->flags & kOwnColumns) {
        if (size < at + kRowColumnBytes) return false;
        input->generation = Little64(data + at);
        std::memcpy(input->ringId, data + at + 8, sizeof input->ringId);
        at += kRowColumnBytes;
    }
    input->store.assign(data + at, data + size);
    return true;
}

inline Bytes WriteRowInput(unsigned flags, const Bytes& store) {
    Bytes input = {static_cast<std::uint8_t>(flags)};
    input.insert(input.end(), store.begin(), store.end());
    return input;
}

}  // namespace fuzzing

#endif
