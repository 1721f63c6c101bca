// Key pages on Windows: committed pages of their own from VirtualAlloc, which
// come zero-filled, locked into the working set with VirtualLock. Windows has
// no way to leave pages out of a process dump.
#include <windows.h>

#include "callbacks/secret_memory.h"

namespace quelt {

std::size_t SecretPageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

void* MapSecretPages(std::size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

int LockSecretPages(void* pages, std::size_t bytes) {
    return VirtualLock(pages, bytes) ? 0 : static_cast<int>(GetLastError());
}

void UnmapSecretPages(void* pages, std::size_t bytes) {
    // Unlocking pages that were never locked fails harmlessly; MEM_RELEASE takes size 0.
    VirtualUnlock(pages, bytes);
    VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace quelt
