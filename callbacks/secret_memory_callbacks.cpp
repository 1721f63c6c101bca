// The key-memory slots: every block has pages of its own, rounded up to whole
// pages. A ring of the most keys vorn keeps is some 50 KB, far inside the
// usual locked-memory limit (8 MiB on Debian), so page granularity costs
// little and keeps the code small.
#include <atomic>
#include <cstdint>

#include "callbacks/platform.h"
#include "callbacks/secret_memory.h"
#include "callbacks/services.h"
#include "log/debug_log.h"

namespace quelt {
namespace {

// The bytes of the mapping behind a block of count bytes: whole pages, at
// least one; 0 when the count cannot be rounded up.
std::size_t MappedBytes(std::size_t count) {
    const std::size_t page = SecretPageSize();
    if (count > SIZE_MAX - (page - 1)) return 0;
    const std::size_t pages = count == 0 ? 1 : (count + page - 1) / page;
    return pages * page;
}

// Past the locked-memory limit, keys are still kept out of core dumps, only
// not locked; that is said once, not for every block.
std::atomic<bool> unlockedLogged{false};

}  // namespace

void* allocSecret(std::size_t count) {
    const std::size_t bytes = MappedBytes(count);
    if (bytes == 0) return nullptr;
    void* pages = MapSecretPages(bytes);
    if (pages == nullptr) return nullptr;
    const int error = LockSecretPages(pages, bytes);
    if (error != 0 && !unlockedLogged.exchange(true)) {
        QUELT_LOG("allocSecret",
                  "key memory cannot be locked against swapping (system error %d; the locked-memory limit?): "
                  "the block is used unlocked, and later blocks that fail to lock are not logged again",
                  error);
    }
    return pages;
}

void freeSecret(void* block, std::size_t count) {
    if (block == nullptr) return;
    const std::size_t bytes = MappedBytes(count);
    if (bytes == 0) return;
    SecureFill(block, bytes, 0, bytes);
    UnmapSecretPages(block, bytes);
}

}  // namespace quelt
