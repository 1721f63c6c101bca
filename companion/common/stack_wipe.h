// Wiping the stack that a call used, in the manner of libsodium's
// sodium_stackzero. Key bytes pass through stack frames we do not own
// (OpenSSL's SHA-256 and AES-GCM keep blocks of their input there, a random
// generator its output) and stay there after those frames are gone, until
// something else happens to write over them: a core taken meanwhile holds
// them. An entry point that handles keys therefore zeroes, before it
// returns, a fixed amount of stack below its own frame, which is where its
// callees' frames were.
//
// Header only, like byte_cursor.h: vorn and tolq each keep their own hidden
// copy, and neither exports it.
#ifndef COMPANION_STACK_WIPE_H
#define COMPANION_STACK_WIPE_H

#include <cstddef>
#include <cstring>

namespace companion {

// Deeper than any call of vorn that reads, writes, seals or opens a key
// store goes (some 50 KiB, most of it in log and path buffers), with room
// to spare; wiped only on those paths, never on a getter's fast path.
constexpr std::size_t kStoreWipeBytes = 96 * 1024;
// Deeper than an encryption or decryption of tolq goes (some 4.5 KiB): it
// runs on every text, so it wipes little.
constexpr std::size_t kCipherWipeBytes = 8 * 1024;

// Zeroes Bytes of stack below the caller's frame. Never inlined, so that its
// frame lies below the caller's, over the frames of what the caller called.
// A plain memset, which the C library does fast, kept by an empty asm that
// the compiler must take to read the zeros (as BoringSSL's OPENSSL_cleanse
// does): OpenSSL's own OPENSSL_cleanse writes byte by byte and would cost
// tolq a third of its round trip.
template <std::size_t Bytes>
[[gnu::noinline]] void WipeStack() {
    unsigned char area[Bytes];
    std::memset(area, 0, sizeof area);
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

// Wipes Bytes of stack when the scope that holds it ends. Declared first in
// an entry point, it runs last, after every other local (locks included) has
// gone.
template <std::size_t Bytes>
class StackWipe {
public:
    StackWipe() = default;
    ~StackWipe() { WipeStack<Bytes>(); }
    StackWipe(const StackWipe&) = delete;
    StackWipe& operator=(const StackWipe&) = delete;
};

using StoreStackWipe = StackWipe<kStoreWipeBytes>;
using CipherStackWipe = StackWipe<kCipherWipeBytes>;

}  // namespace companion

#endif
