// Lock services on Windows.
//
// Thread mutex: a critical section (re-entrant) in a zero-filled heap block.
//
// Process mutex: the named semaphore "0x20161227", initial and maximum count 1,
// shared by every process of the session that loads the system. The handle
// given out is a small record of the semaphore's handle and whether this
// handle holds it, so that a leave without an enter changes nothing: a bare
// release would hand another process's hold to a third.
//
// How long enterProcessMutex waits: a semaphore, unlike a mutex, is not
// abandoned when its holder dies, so a holder that crashes between enter and
// leave would leave the count at 0 for as long as any process keeps a handle
// open, and an INFINITE wait would hang every later caller for good. A
// key-store read-modify-write takes milliseconds; a wait of 30 s without a
// release means the holder is gone. The waiter then logs it and goes on as the
// holder: its leave puts the count back to 1, so the lock heals. Had the old
// holder only been stalled, its late release may let one more process in while
// the waiter holds; that risk is taken only after 30 s, instead of a hang for
// good. The maximum count of 1 keeps the count from ever exceeding one.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>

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

struct ProcessMutex {
    HANDLE semaphore;
    std::atomic<bool> held;
};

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
    auto* mutex = static_cast<ProcessMutex*>(std::malloc(sizeof(ProcessMutex)));
    if (mutex == nullptr) return 0;
    mutex->semaphore = CreateSemaphoreA(nullptr, 1, 1, kProcessMutexName);
    if (mutex->semaphore == nullptr) {
        const unsigned long error = GetLastError();
        std::free(mutex);
        QUELT_LOG("makeProcessMutex", "CreateSemaphoreA(\"%s\") failed, error=%lu", kProcessMutexName, error);
        return 0;
    }
    new (&mutex->held) std::atomic<bool>(false);
    *slot = mutex;
    return 1;
}

void dropProcessMutex(void* handle) {
    if (handle == nullptr) return;
    auto* mutex = static_cast<ProcessMutex*>(handle);
    CloseHandle(mutex->semaphore);
    std::free(mutex);
}

void enterProcessMutex(void* handle) {
    if (handle == nullptr) return;
    auto* mutex = static_cast<ProcessMutex*>(handle);
    const unsigned long limit = processMutexWaitMs.load();
    const DWORD result = WaitForSingleObject(mutex->semaphore, limit);
    if (result == WAIT_TIMEOUT) {
        QUELT_LOG("enterProcessMutex", "\"%s\" not released within %lu ms, holder presumed dead; going on as holder",
                  kProcessMutexName, limit);
    } else if (result != WAIT_OBJECT_0) {
        // No count was taken: a later leave must not give back one that another process holds.
        const unsigned long error = GetLastError();
        QUELT_LOG("enterProcessMutex", "WaitForSingleObject on \"%s\" failed, error=%lu", kProcessMutexName, error);
        return;
    }
    mutex->held.store(true);
}

// Marked free before the release: the next holder, on this handle too, can
// only get in after it.
void leaveProcessMutex(void* handle) {
    if (handle == nullptr) return;
    auto* mutex = static_cast<ProcessMutex*>(handle);
    if (mutex->held.exchange(false)) ReleaseSemaphore(mutex->semaphore, 1, nullptr);
}

}  // namespace quelt
