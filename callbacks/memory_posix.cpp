// memset_s on POSIX systems comes from libsafec.
#include <safe_mem_lib.h>

#include "callbacks/platform.h"

namespace quelt {

int SecureFill(void* dest, std::size_t destSize, int value, std::size_t count) {
    return memset_s(dest, destSize, value, count);
}

}  // namespace quelt
