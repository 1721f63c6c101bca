// AES-256-GCM with a key of the ring, by whichever way this build and
// processor do it fastest: a precomputed state per key, made on its first
// use and kept in vorn's key memory (locked, out of core dumps) until the
// ring changes, where the processor has AES-NI and PCLMUL and the build has
// libsodium; EVP re-keyed per call (gcm.h) elsewhere. Texts are the same
// either way.
#ifndef TOLQ_KEY_GCM_H
#define TOLQ_KEY_GCM_H

#include <cstddef>
#include <cstdint>

namespace tolq {

// The ring's changes seen so far: read before asking vorn for a key, and
// given with it below, so that no state is made of a key the ring has dropped.
std::uint64_t KeyStatesEpoch();

// As GcmSeal and GcmOpen, for the ring key keyId whose bytes are key, as
// vorn gave it after KeyStatesEpoch returned epoch.
std::uint32_t KeySeal(std::uint64_t epoch, std::uint32_t keyId, const unsigned char* key, const unsigned char* nonce,
                      const unsigned char* aad, std::size_t aadLen, const unsigned char* in, std::size_t len,
                      unsigned char* out, unsigned char* tag);
std::uint32_t KeyOpen(std::uint64_t epoch, std::uint32_t keyId, const unsigned char* key, const unsigned char* nonce,
                      const unsigned char* aad, std::size_t aadLen, const unsigned char* in, std::size_t len,
                      const unsigned char* tag, unsigned char* out);

// The way in use: "precomputed" or "evp". The environment variable
// TOLQ_GCM=evp, read once, keeps EVP where the other way is there, to
// compare them.
const char* KeyGcmWay();

// How many precomputed states are published (0 where EVP is used).
std::size_t KeyStatesHeld();

}  // namespace tolq

#endif
