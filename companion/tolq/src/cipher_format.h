// The cipher-text header (TOLQ_HEADER_BYTES, all authenticated as associated
// data): version, mode, algorithm, key id (LE), plain length (LE), nonce.
#ifndef TOLQ_CIPHER_FORMAT_H
#define TOLQ_CIPHER_FORMAT_H

#include <cstddef>
#include <cstdint>

#include "tolq.h"

namespace tolq {

constexpr std::uint8_t kFormatVersion = 1;
constexpr std::size_t kNonceBytes = 12;
// Largest plain text the format takes; keeps every length sum far from overflow.
constexpr std::uint32_t kMaxPlainBytes = 65535;

struct Header {
    std::uint8_t version;
    std::uint8_t mode;
    std::uint8_t algorithm;
    std::uint32_t keyId;
    std::uint32_t plainLen;
    unsigned char nonce[kNonceBytes];
};

// Writes header into the first TOLQ_HEADER_BYTES of out (size bytes); false,
// with nothing written, when they are not there.
bool WriteHeader(const Header& header, unsigned char* out, std::size_t size);
// Reads header from the first TOLQ_HEADER_BYTES of in (size bytes); false
// when they are not there.
bool ReadHeader(const unsigned char* in, std::size_t size, Header* header);

}  // namespace tolq

#endif
