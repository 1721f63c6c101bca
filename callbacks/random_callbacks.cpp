// The random-number slots. Random bytes come from OpenSSL's private generator.
#include <openssl/rand.h>

#include <atomic>
#include <climits>

#include "callbacks/platform.h"
#include "callbacks/services.h"

namespace quelt {
namespace {

// Set once the generator reports itself seeded, never reset. Concurrent first
// requests may both seed, which is harmless.
std::atomic<bool> randomSeeded{false};

}  // namespace

bool FillRandomBytes(void* buffer, std::size_t count) {
    if (!randomSeeded.load(std::memory_order_acquire)) {
        GatherEntropy();
        if (RAND_status() != 1) return false;
        randomSeeded.store(true, std::memory_order_release);
    }
    // RAND_priv_bytes takes an int: a larger request is refused, not cut short.
    if (count > static_cast<std::size_t>(INT_MAX)) return false;
    return RAND_priv_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(count)) > 0;
}

std::int32_t fillRandom(void* buffer, std::size_t count) {
    if (buffer == nullptr || count == 0) return 0;
    return FillRandomBytes(buffer, count) ? 1 : 0;
}

std::int32_t fillEntropy(void** bufferPointer, std::size_t count) {
    if (bufferPointer == nullptr || *bufferPointer == nullptr || count == 0) return 0;
    return FillRandomBytes(*bufferPointer, count) ? 1 : 0;
}

void scrubEntropy(void* buffer, std::size_t count) {
    if (buffer != nullptr && count != 0) FillRandomBytes(buffer, count);
}

}  // namespace quelt
