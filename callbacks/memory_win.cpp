// memset_s on Windows is our own (callbacks/memset_s_win.cpp).
#include "callbacks/memset_s_win.h"
#include "callbacks/platform.h"

namespace quelt {

int SecureFill(void* dest, std::size_t destSize, int value, std::size_t count) {
    return memset_s(dest, destSize, value, count);
}

}  // namespace quelt
