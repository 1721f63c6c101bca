#include "cipher_format.h"

#include <cstring>

namespace tolq {
namespace {

static_assert(3 + 4 + 4 + kNonceBytes == TOLQ_HEADER_BYTES, "header layout");

void Put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t Get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

void WriteHeader(const Header& header, unsigned char* out) {
    out[0] = header.version;
    out[1] = header.mode;
    out[2] = header.algorithm;
    Put32(out + 3, header.keyId);
    Put32(out + 7, header.plainLen);
    std::memcpy(out + 11, header.nonce, kNonceBytes);
}

void ReadHeader(const unsigned char* in, Header* header) {
    header->version = in[0];
    header->mode = in[1];
    header->algorithm = in[2];
    header->keyId = Get32(in + 3);
    header->plainLen = Get32(in + 7);
    std::memcpy(header->nonce, in + 11, kNonceBytes);
}

}  // namespace tolq
