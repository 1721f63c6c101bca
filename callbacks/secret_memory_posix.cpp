// Key pages on POSIX systems: anonymous private mappings, excluded from core
// dumps with MADV_DONTDUMP and locked with mlock.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "callbacks/secret_memory.h"

namespace quelt {

std::size_t SecretPageSize() {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

void* MapSecretPages(std::size_t bytes) {
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return nullptr;
    // Memory that would show up in a core is no place for keys: none rather than that.
    if (madvise(pages, bytes, MADV_DONTDUMP) != 0) {
        const int error = errno;
        munmap(pages, bytes);
        errno = error;
        return nullptr;
    }
    return pages;
}

int LockSecretPages(void* pages, std::size_t bytes) { return mlock(pages, bytes) == 0 ? 0 : errno; }

void UnmapSecretPages(void* pages, std::size_t bytes) {
    // munmap drops any lock with the pages.
    munmap(pages, bytes);
}

}  // namespace quelt
