// Windows-only knob of the lock services (callbacks/lock_win.cpp).
#ifndef QUELT_CALLBACKS_LOCK_WIN_H
#define QUELT_CALLBACKS_LOCK_WIN_H

namespace quelt {

// How long enterProcessMutex waits for the semaphore before it presumes the
// holder dead; 30000 ms unless changed. Tests shorten it.
constexpr unsigned long kProcessMutexWaitMs = 30000;
void SetProcessMutexWaitMs(unsigned long milliseconds);

}  // namespace quelt

#endif
