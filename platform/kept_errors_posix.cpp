// POSIX systems report every error through errno alone.
#include "platform/kept_errors.h"

namespace quelt {

unsigned long SystemLastError() noexcept { return 0; }

void SetSystemLastError(unsigned long) noexcept {}

}  // namespace quelt
