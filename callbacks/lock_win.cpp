// Lock services on Windows.
//
// Thread mutex: a critical section (re-entrant) in a zero-filled heap block.
//
// Process mutex: the named semaphore "0x20161227", initial and maximum count 1,
// shared by every process of the session that loads the system.
//
// How long enterProcessMutex waits: a semaphore, unlike a mutex, is not
// abandoned when its holder dies, so a holder that crashes between enter and
// leave would leave the count at 0 for as long as any process keeps a handle
// open, and an INFINITE wait would hang every later caller for good. A
// key-store read-modify-write takes milliseconds; a wait of 30 s without a
// release means the holder is gone. The waiter then logs it and goes on as the
// holder: its leave puts the count back to 1, so the lock heals. Should the old
// holder still be alive and release later, the maximum count of 1 turns that
// extra release into a refused no-op, never a second free count.
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "callbacks/lock_win.h"
#include "callbacks/platform.h"
#include "callbacks/services.h"
#include "log/debug_log.h"

namespace quelt {
namespace {

constexpr const char* kProcessMutexName = "0x20161227";

#ifdef _WIN64
static_assert(sizeof(CRITICAL_SECTION) == 40, "a critical section is 40 bytes on x64");
#endif

std::atomic<unsigned long> processMutexWaitMs{kProcessMutexWaitMs};

}  // namespace

void SetProcessMutexWaitMs(unsigned long milliseconds) { processMutexWaitMs.store(milliseconds); }

std::int32_t makeThreadMutex(void** slot) {
    if (slot == nullptr || *slot != nullptr) return 0;
    auto* section = static_cast<CRITICAL_SECTION*>(std::malloc(sizeof(CRITICAL_SECTION)));
    if (section == nullptr) return 0;
    SecureFill(section, sizeof(CRITICAL_SECTION), 0, sizeof(CRITICAL_SECTION));
    InitializeCriticalSection(section);
    *slot = section;
    return 1;
}

void dropThreadMutex(void* handle) {
    if (handle == nullptr) return;
    DeleteCriticalSection(static_cast<CRITICAL_SECTION*>(handle));
    std::free(handle);
}

void enterThreadMutex(void* handle) {
    if (handle != nullptr) EnterCriticalSection(static_cast<CRITICAL_SECTION*>(handle));
}

void leaveThreadMutex(void* handle) {
    if (handle != nullptr) LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(handle));
}

std::int32_t makeProcessMutex(void** slot) {
    if (slot == nullptr || *slot != nullptr) return 0;
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, kProcessMutexName);
    if (semaphore == nullptr) {
        const unsigned long error = GetLastError();
        QUELT_LOG("makeProcessMutex", "CreateSemaphoreA(\"%s\") failed, error=%lu", kProcessMutexName, error);
        return 0;
    }
    *slot = semaphore;
    return 1;
}

void dropProcessMutex(void* handle) {
    if (handle != nullptr) CloseHandle(static_cast<HANDLE>(handle));
}

void enterProcessMutex(void* handle) {
    if (handle == nullptr) return;
    const unsigned long limit = processMutexWaitMs.load();
    const DWORD result = WaitForSingleObject(static_cast<HANDLE>(handle), limit);
    if (result == WAIT_OBJECT_0) return;
    if (result == WAIT_TIMEOUT) {
        QUELT_LOG("enterProcessMutex", "\"%s\" not released within %lu ms, holder presumed dead; going on as holder",
                  kProcessMutexName, limit);
        return;
    }
    const unsigned long error = GetLastError();
    QUELT_LOG("enterProcessMutex", "WaitForSingleObject on \"%s\" failed, error=%lu", kProcessMutexName, error);
}

void leaveProcessMutex(void* handle) {
    if (handle != nullptr) ReleaseSemaphore(static_cast<HANDLE>(handle), 1, nullptr);
}

}  // namespace quelt
