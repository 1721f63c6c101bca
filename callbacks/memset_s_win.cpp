// memset_s with the Annex K contract (callbacks/memset_s_win.h).
#include "callbacks/memset_s_win.h"

#include <cstring>

namespace {

// Called through a volatile pointer, the store cannot be proven dead and
// dropped, even when the buffer is freed right after (OPENSSL_cleanse's way).
void* (*volatile storeBytes)(void*, int, std::size_t) = std::memset;

}  // namespace

extern "C" errno_t memset_s(void* dest, rsize_t destsz, int ch, rsize_t count) {
    if (dest == nullptr) return EINVAL;
    if (destsz > RSIZE_MAX) return E2BIG;
    if (count > destsz) {
        // The buffer is still cleared as far as it goes: a caller wiping a
        // secret with a wrong count leaves nothing of it behind.
        storeBytes(dest, static_cast<unsigned char>(ch), destsz);
        return EOVERFLOW;
    }
    storeBytes(dest, static_cast<unsigned char>(ch), count);
    return 0;
}
