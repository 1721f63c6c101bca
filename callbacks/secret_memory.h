// Whole pages for key bytes, behind the allocSecret and freeSecret slots: one
// mapping per block, so that locking and dump exclusion cover exactly the
// block. secret_memory_posix.cpp and secret_memory_win.cpp define these.
#ifndef QUELT_CALLBACKS_SECRET_MEMORY_H
#define QUELT_CALLBACKS_SECRET_MEMORY_H

#include <cstddef>

namespace quelt {

// The size of one page.
std::size_t SecretPageSize();

// bytes (whole pages) of zero-filled memory, kept out of core dumps where the
// platform can do that; null when the memory or its exclusion cannot be had.
void* MapSecretPages(std::size_t bytes);

// Locks mapped pages into memory so that they are never swapped out: 0, or
// the system's error (errno, GetLastError) when they stay unlocked.
int LockSecretPages(void* pages, std::size_t bytes);

// Unlocks the pages (locked or not) and gives them back to the system.
void UnmapSecretPages(void* pages, std::size_t bytes);

}  // namespace quelt

#endif
