// Seeding OpenSSL's generator on POSIX systems.
#include <openssl/rand.h>

#include "callbacks/platform.h"

namespace quelt {

void GatherEntropy() { RAND_poll(); }

}  // namespace quelt
