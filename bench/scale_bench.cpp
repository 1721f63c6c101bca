// What a ring's size costs: initialisation and one rotation with 1, 100 and
// 10,000 keys, and one encryption and decryption with 10,000 keys against 1.
// Round trips go through tolq, without the debug log, so that the key
// lookup is what differs. init_growth, the initialisation time per key at
// 10,000 keys against per key at 100, comes from initialisations of the two
// stores taking turns. Prints the figures for bench/run; the debug lines go
// to the null device.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "craft_store.h"
#include "side_by_side.h"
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

bool Measure(const std::filesystem::path& dir, std::uint32_t keys, const bench::Options& options, Figures* f) {
    const std::string store = (dir / "keys").string(), backup = (dir / "keys.bak").string(),
                      log = (dir / "debug.log").string();
    const int kInits = options.smoke ? 1 : 20;
    Place(dir, keys);
    auto start = Clock::now();
    for (int i = 0; i < kInits; ++i) {
        if (QueltClientVornInit(store.c_str(), backup.c_str(), log.c_str()) != 0) return false;
        if (i + 1 < kInits) QueltClientVornRelease();
    }
    f->initUs = Micros(Clock::now() - start) / kInits;

    // The active key is the last in the ring, which a walk over the keys would reach last.
    const int kRoundTrips = options.Calls(20000);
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

// Microseconds of one initialisation of the store in dir (its release not counted).
double InitMicros(const std::filesystem::path& dir) {
    const std::string store = (dir / "keys").string(), backup = (dir / "keys.bak").string(),
                      log = (dir / "debug.log").string();
    const auto start = Clock::now();
    if (QueltClientVornInit(store.c_str(), backup.c_str(), log.c_str()) != 0) return -1;
    const double micros = Micros(Clock::now() - start);
    QueltClientVornRelease();
    return micros;
}

// Initialisations of a 100-key and a 10,000-key store in turns; the ratio of
// their times per key, the median over repetitions of a few of each.
bool InitGrowth(const std::filesystem::path& dir, const bench::Options& options, bench::Report& report) {
    const std::filesystem::path small = dir / "small", large = dir / "large";
    std::filesystem::create_directories(small);
    std::filesystem::create_directories(large);
    Place(small, 100);
    Place(large, 10000);
    const int inits = options.smoke ? 1 : 5;
    bool ok = InitMicros(small) >= 0 && InitMicros(large) >= 0;  // the files are in the page cache from here on
    auto per = [&](const std::filesystem::path& at, double keys) {
        std::vector<double> times;
        for (int i = 0; i < inits; ++i) {
            const double micros = InitMicros(at);
            ok &= micros >= 0;
            times.push_back(micros);
        }
        return bench::Median(times) / keys;
    };
    const auto t = bench::Interleave(options.Repetitions(11), {[&] { return per(small, 100); },
                                                              [&] { return per(large, 10000); }});
    if (!ok) return false;
    report.Row("init_per_key_100", bench::Median(t[0]), "us", "initialisation per key, 100 keys");
    report.Row("init_per_key_10000", bench::Median(t[1]), "us", "initialisation per key, 10,000 keys");
    report.Target("init_growth", bench::MedianOf(t[0].size(), [&](std::size_t r) { return t[1][r] / t[0][r]; }),
                  "<= 1.5");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::ParseOptions(argc, argv);
    bench::Report report;
    if (!report.ok()) return 1;
    const auto dir = std::filesystem::temp_directory_path() / ("quelt-scale-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    double oneKey = 0;
    for (const std::uint32_t keys : {1u, 100u, 10000u}) {
        Figures f{};
        if (!Measure(dir, keys, options, &f)) {
            report.Failure(std::to_string(keys) + " keys: a call failed");
            return 1;
        }
        if (keys == 1) oneKey = f.roundTripUs;
        const std::string ring = std::to_string(keys) + (keys == 1 ? " key" : " keys");
        report.Row("init_" + std::to_string(keys), f.initUs, "us", "initialisation and release, " + ring);
        report.Row("rotation_" + std::to_string(keys), f.rotateUs, "us", "one rotation, " + ring);
        if (keys == 10000) {
            report.Row("tolq_10000_vs_1", f.roundTripUs / oneKey, "x", "tolq round trip, 10,000 keys against 1");
        }
    }
    const bool grown = InitGrowth(dir, options, report);
    if (!grown) report.Failure("init_growth: an initialisation failed");
    std::filesystem::remove_all(dir);
    return grown ? 0 : 1;
}
