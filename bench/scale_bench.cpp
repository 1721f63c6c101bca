// What a ring's size costs: initialisation and one rotation with 1, 100 and
// 10,000 keys, and one encryption and decryption with 10,000 keys against 1.
// Round trips go through tolq, without the debug log, so that the key
// lookup is what differs. Prints the figures; the debug lines go to the null
// device.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "craft_store.h"
#include "quelthavenvorn.h"
#include "tolq.h"
#include "vorn.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
    double initUs;
    double rotateUs;
    double roundTripUs;
};

bool Place(const std::filesystem::path& dir, std::uint32_t keys) {
    std::vector<std::uint32_t> ids(keys);
    for (std::uint32_t i = 0; i < keys; ++i) ids[i] = i + 1;
    const std::vector<unsigned char> store = testsupport::CraftStore(ids, 1);
    for (const char* name : {"keys", "keys.bak"}) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(store.data()), static_cast<std::streamsize>(store.size()));
    }
    std::filesystem::permissions(dir / "keys", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::permissions(dir / "keys.bak",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return true;
}

bool Measure(const std::filesystem::path& dir, std::uint32_t keys, Figures* f) {
    const std::string store = (dir / "keys").string(), backup = (dir / "keys.bak").string(),
                      log = (dir / "debug.log").string();
    constexpr int kInits = 20;
    Place(dir, keys);
    auto start = Clock::now();
    for (int i = 0; i < kInits; ++i) {
        if (QueltClientVornInit(store.c_str(), backup.c_str(), log.c_str()) != 0) return false;
        if (i + 1 < kInits) QueltClientVornRelease();
    }
    f->initUs = Micros(Clock::now() - start) / kInits;

    // The active key is the last in the ring, which a walk over the keys would reach last.
    constexpr int kRoundTrips = 20000;
    const unsigned char plain[16] = {'s', 'e', 'c', 'r', 'e', 't'};
    unsigned char cipher[64], back[64];
    std::uint32_t cipherLen = sizeof cipher;
    if (TolqEncryptEx(0, 9, plain, sizeof plain, cipher, &cipherLen) != TOLQ_OK) return false;
    start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
        std::uint32_t len = sizeof cipher;
        std::uint32_t backLen = sizeof back;
        if (TolqEncryptEx(0, 9, plain, sizeof plain, cipher, &len) != TOLQ_OK ||
            TolqDecryptEx(0, cipher, len, back, &backLen) != TOLQ_OK) {
            return false;
        }
    }
    f->roundTripUs = Micros(Clock::now() - start) / kRoundTrips;

    std::uint32_t id = 0;
    start = Clock::now();
    if (PlimRotateKeyEx(&id) != VORN_OK) return false;
    f->rotateUs = Micros(Clock::now() - start);
    QueltClientVornRelease();
    return true;
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / ("quelt-scale-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    double oneKey = 0;
    for (const std::uint32_t keys : {1u, 100u, 10000u}) {
        Figures f{};
        if (!Measure(dir, keys, &f)) {
            std::fprintf(stderr, "%5u keys: a call failed\n", keys);
            return 1;
        }
        if (keys == 1) oneKey = f.roundTripUs;
        std::fprintf(stderr, "%5u keys: initialisation %.0f us, rotation %.0f us, round trip %.2f us (%.3f of 1 key)\n",
                     keys, f.initUs, f.rotateUs, f.roundTripUs, f.roundTripUs / oneKey);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
