// Seeding OpenSSL's generator on Windows.
// OpenSSL declares RAND_screen only for code that has included <windows.h>.
#include <windows.h>

#include <openssl/rand.h>

#include "callbacks/platform.h"

namespace quelt {

// RAND_screen is what the Windows build of OpenSSL offers for this; 3.0 keeps
// it, deprecated, doing what RAND_poll does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void GatherEntropy() { RAND_screen(); }
#pragma GCC diagnostic pop

}  // namespace quelt
