// Single-line Base64 (standard alphabet, '=' padding) through OpenSSL: the
// block functions, and for a text they might read otherwise, the BIO chain.
#ifndef QUELT_INTERFACE_BASE64_H
#define QUELT_INTERFACE_BASE64_H

#include <openssl/bio.h>

#include <cstddef>

namespace quelt {

// The OpenSSL constructors that every decoding chain is made with. Tests put
// failing ones in their place to reach the paths where no chain can be made.
struct BioMakers {
    BIO* (*make)(const BIO_METHOD* method);         // BIO_new: the filter
    BIO* (*makeSource)(const void* data, int size);  // BIO_new_mem_buf: the decoder's source
};
BioMakers OpenSslBioMakers();
// Replaces the constructors; OpenSslBioMakers() puts OpenSSL's back. Not to
// be called while another thread encodes or decodes.
void SetBioMakers(const BioMakers& makers);

// Encodes length bytes (at most INT_MAX / 4 * 3) and writes the text and a
// NUL to output. Returns the text's length.
std::size_t EncodeBase64(const unsigned char* data, std::size_t length, char* output);

enum class DecodeResult { kDecoded, kTooLong, kNoChain };

// Decodes the length characters of text into buffer, at most capacity bytes,
// with what the base64 filter (with BIO_FLAGS_BASE64_NO_NL) reads from them:
// a text of whole quadruples at once, any other through the chain.
// kTooLong when the text holds more than capacity bytes, kNoChain when no BIO
// chain could be made. Malformed input decodes to fewer bytes or none, which
// is not an error here.
DecodeResult DecodeBase64(const char* text, std::size_t length, unsigned char* buffer, std::size_t capacity);

}  // namespace quelt

#endif
