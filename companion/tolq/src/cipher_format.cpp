/*
 * Packs a Header into bytes and unpacks it again, with both directions passing the fields through
 * the checked cursor in one shared order, which alone defines the layout.
 */
#include "cipher_format.h"

#include "byte_cursor.h"

namespace tolq {

// 3 + 4 + 4 + 12 = 23.
static_assert(3 + 4 + 4 + kNonceBytes == TOLQ_HEADER_BYTES, "header layout");

bool WriteHeader(const Header& header, unsigned char* out, std::size_t size) {
    if (size < TOLQ_HEADER_BYTES) return false;
    companion::ByteWriter writer(out, TOLQ_HEADER_BYTES);
    return writer.PutU8(header.version) && writer.PutU8(header.mode) && writer.PutU8(header.algorithm) &&
           writer.PutU32LE(header.keyId) && writer.PutU32LE(header.plainLen) &&
           writer.PutBytes(header.nonce, kNonceBytes);
}

// Fields fill as they are read: 5 bytes set version, mode and algorithm, then fail at keyId with 2
// left.
bool ReadHeader(const unsigned char* in, std::size_t size, Header* header) {
    companion::ByteReader reader(in, size);
    return reader.GetU8(&header->version) && reader.GetU8(&header->mode) && reader.GetU8(&header->algorithm) &&
           reader.GetU32LE(&header->keyId) && reader.GetU32LE(&header->plainLen) &&
           reader.CopyBytes(header->nonce, kNonceBytes);
}

}  // namespace tolq
