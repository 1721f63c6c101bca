// Builds without libsodium: every call through EVP.
#include "gcm.h"
#include "key_gcm.h"

namespace tolq {

// The epoch and key id go unused: the key is set up afresh on each call, so no state kept here can
// go stale when the ring changes.
std::uint32_t KeySeal(std::uint64_t, std::uint32_t, const unsigned char* key, const unsigned char* nonce,
                      const unsigned char* aad, std::size_t aadLen, const unsigned char* in, std::size_t len,
                      unsigned char* out, unsigned char* tag) {
    return GcmSeal(key, nonce, aad, aadLen, in, len, out, tag);
}

std::uint32_t KeyOpen(std::uint64_t, std::uint32_t, const unsigned char* key, const unsigned char* nonce,
                      const unsigned char* aad, std::size_t aadLen, const unsigned char* in, std::size_t len,
                      const unsigned char* tag, unsigned char* out) {
    return GcmOpen(key, nonce, aad, aadLen, in, len, tag, out);
}

// TOLQ_GCM is not read, as there is no other way to choose.
const char* KeyGcmWay() { return "evp"; }

// A constant will do, since KeySeal and KeyOpen ignore it.
std::uint64_t KeyStatesEpoch() { return 0; }

std::size_t KeyStatesHeld() { return 0; }

}  // namespace tolq
