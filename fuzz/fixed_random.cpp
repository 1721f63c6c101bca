// RAND_set_rand_method is deprecated in OpenSSL 3.0, but it is still the one
// call that puts a stream of one's own under RAND_bytes in a whole process.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "fixed_random.h"

#include <openssl/rand.h>

#include <cstdint>

#include "fuzz_support.h"

namespace fuzzing {
namespace {

std::uint64_t gState = 0;

// splitmix64: any fixed sequence would do; this one has no short cycles.
std::uint64_t Next() {
    std::uint64_t z = (gState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int Fill(unsigned char* buffer, int count) {
    for (int i = 0; i < count; ++i) buffer[i] = static_cast<unsigned char>(Next());
    return 1;
}

int Seed(const void*, int) { return 1; }
int Add(const void*, int, double) { return 1; }
int Status() { return 1; }

const RAND_METHOD kFixed = {Seed, Fill, nullptr, Add, Fill, Status};

}  // namespace

void UseFixedRandom() {
    RestartFixedRandom();
    if (RAND_set_rand_method(&kFixed) != 1) Fault("OpenSSL refused the fixed random stream");
}

void RestartFixedRandom() { gState = 0; }

}  // namespace fuzzing
