/*
 * Reads and sets the calling thread's own last-error value through Win32.
 */
#include <windows.h>

#include "platform/kept_errors.h"

namespace quelt {

unsigned long SystemLastError() noexcept { return GetLastError(); }

void SetSystemLastError(unsigned long error) noexcept { SetLastError(error); }

}  // namespace quelt
