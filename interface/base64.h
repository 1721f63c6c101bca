// Single-line Base64 (standard alphabet, '=' padding) through OpenSSL's BIO chain.
#ifndef QUELT_INTERFACE_BASE64_H
#define QUELT_INTERFACE_BASE64_H

#include <cstddef>

namespace quelt {

// Encodes length bytes and writes the text and a NUL to output. Returns the
// text's length, or -1 when no BIO chain could be made (output untouched).
long EncodeBase64(const unsigned char* data, std::size_t length, char* output);

enum class DecodeResult { kDecoded, kTooLong, kNoChain };

// Decodes the length characters of text into buffer, at most capacity bytes.
// kTooLong when the text holds more than capacity bytes. Malformed input
// decodes to fewer bytes or none, which is not an error here.
DecodeResult DecodeBase64(const char* text, std::size_t length, unsigned char* buffer, std::size_t capacity);

}  // namespace quelt

#endif
