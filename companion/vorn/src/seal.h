// AES-256-GCM for the key store's own use: the ring under the ring key, and
// the ring key under a custody key kept in a file.
#ifndef VORN_SEAL_H
#define VORN_SEAL_H

#include <cstddef>
#include <cstdint>

namespace vorn {

constexpr std::size_t kSealKeyBytes = 32;
constexpr std::size_t kSealNonceBytes = 12;
constexpr std::size_t kSealTagBytes = 16;

// Encrypts in (len bytes) into out (len bytes) and writes the tag; false when OpenSSL failed.
bool Seal(const unsigned char* key, const unsigned char* nonce, const unsigned char* aad, std::size_t aadLen,
          const unsigned char* in, std::size_t len, unsigned char* out, unsigned char* tag);

// Decrypts and checks the tag; false for a wrong key, a changed byte or an OpenSSL failure.
// out holds nothing usable on failure (it is wiped).
bool Open(const unsigned char* key, const unsigned char* nonce, const unsigned char* aad, std::size_t aadLen,
          const unsigned char* in, std::size_t len, const unsigned char* tag, unsigned char* out);

// A name for a key that reveals nothing of it: the first kKeyNameBytes of
// SHA-256 over label and the kSealKeyBytes of key, hashed in key memory so
// that no copy of the key lands on the stack. False when none could be had.
constexpr std::size_t kKeyNameBytes = 16;
bool NameKey(const char* label, const unsigned char* key, unsigned char (&name)[kKeyNameBytes]);

}  // namespace vorn

#endif
