// What one DpapiWrap and one DpapiUnwrap of a ring key cost: what the dpapi:
// custody adds to a store's initialisation (one unwrap) and to each write (one
// wrap). The first call of a process is shown apart: it loads DPAPI's
// provider. Prints the figures; it is not a test.
#include <chrono>
#include <cstdio>

#include "callbacks/services.h"
#include "custody/custody.h"
#include "services.h"
#include "vorn.h"

namespace {

constexpr int kRounds = 200;

// Mean microseconds of one step over rounds, or -1 when a step failed.
template <typename Step>
double MeanMicroseconds(Step step, int rounds = kRounds) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (!step()) return -1;
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / rounds;
}

}  // namespace

int main() {
    CallbackTable table;
    quelt::BuildCallbackTable(&table);
    VornServices services;
    quelt::BuildVornServices(&services);
    if (vorn::Register(&table, false) != VORN_OK || vorn::RegisterServices(&services, false) != VORN_OK) return 1;
    unsigned char key[vorn::kRingKeyBytes] = {1, 2, 3};
    unsigned char wrapped[vorn::kMaxWrappedKey];
    std::size_t len = 0;
    const auto wrapStep = [&] {
        len = sizeof wrapped;
        return vorn::DpapiWrap(key, wrapped, &len) == VORN_OK;
    };
    const auto unwrapStep = [&] { return vorn::DpapiUnwrap(wrapped, len, key) == VORN_OK; };
    const double firstWrap = MeanMicroseconds(wrapStep, 1);
    const double firstUnwrap = MeanMicroseconds(unwrapStep, 1);
    const double wrap = MeanMicroseconds(wrapStep);
    const double unwrap = MeanMicroseconds(unwrapStep);
    if (firstWrap < 0 || firstUnwrap < 0 || wrap < 0 || unwrap < 0) {
        std::fprintf(stderr, "DPAPI refused; see the log lines above\n");
        return 1;
    }
    std::printf("DpapiWrap   %8.1f us, the process's first %8.1f us  (%u bytes wrapped)\n", wrap, firstWrap,
                static_cast<unsigned>(len));
    std::printf("DpapiUnwrap %8.1f us, the process's first %8.1f us\n", unwrap, firstUnwrap);
    return 0;
}
