// AES-256-GCM through EVP, with the cipher fetched once per process and
// contexts reused, none of them left holding a key between calls.
#ifndef TOLQ_GCM_H
#define TOLQ_GCM_H

#include <cstddef>
#include <cstdint>

namespace tolq {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kTagBytes = 16;

// Encrypts in (len bytes) into out (len bytes) and writes the tag. TOLQ_OK or TOLQ_E_CRYPTO.
std::uint32_t GcmSeal(const unsigned char* key, const unsigned char* nonce, const unsigned char* aad,
                      std::size_t aadLen, const unsigned char* in, std::size_t len, unsigned char* out,
                      unsigned char* tag);

// Decrypts in into out and checks the tag. TOLQ_OK, TOLQ_E_AUTH_FAILED or TOLQ_E_CRYPTO.
// out may hold partial garbage on failure; the caller wipes it.
std::uint32_t GcmOpen(const unsigned char* key, const unsigned char* nonce, const unsigned char* aad,
                      std::size_t aadLen, const unsigned char* in, std::size_t len, const unsigned char* tag,
                      unsigned char* out);

}  // namespace tolq

#endif
