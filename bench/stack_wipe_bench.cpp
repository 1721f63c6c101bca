// What wiping the stack costs (companion/common/stack_wipe.h): tolq's round
// trip, which wipes twice, beside the wipes alone, taking turns in the same
// run; and the wipe of the calls that read or write a key store, beside a
// rotation, which is the cheapest of them.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "quelthavenvorn.h"
#include "side_by_side.h"
#include "stack_wipe.h"
#include "tolq.h"
#include "vorn.h"

namespace {

namespace fs = std::filesystem;
using bench::Interleave;
using bench::MedianOf;
using bench::MicrosPer;

}  // namespace

// Opens a fresh store in a folder named after the process, times two groups of contenders, then
// releases the library and writes the rows. The report has to exist before freopen, because it
// keeps a copy of standard output as it was then.
int main(int argc, char** argv) {
    bench::Report report;
    if (!report.ok()) return 1;
    const bench::Options options = bench::ParseOptions(argc, argv);
    const fs::path dir = fs::temp_directory_path() / ("quelt-stack-wipe-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string store = (dir / "keys").string(), backup = (dir / "keys.bak").string(),
                      log = (dir / "debug.log").string();
    if (std::freopen("/dev/null", "w", stdout) == nullptr ||
        QueltClientVornInit(store.c_str(), backup.c_str(), log.c_str()) != 0) {
        report.Failure("stack_wipe: initialisation failed");
        return 1;
    }
    constexpr std::uint32_t kLength = 100;
    unsigned char plain[kLength];
    std::memset(plain, 's', sizeof plain);
    unsigned char cipher[kLength + TOLQ_OVERHEAD], back[kLength];
    bool ok = true;
    const int calls = options.Calls(20000);
    // The order of the lambdas fixes the meaning of the index: t[0] is the round trip, t[1] the
    // smaller cipher wipe, t[2] the store wipe. A value is the mean microseconds per call of one
    // repetition.
    const auto t = Interleave(options.Repetitions(15), {
        [&] {
            return MicrosPer(calls, [&] {
                // Both lengths go in as the room in the buffer and come back as the bytes written,
                // so they are set afresh for each round trip; the length from encryption is what
                // decryption is given.
                std::uint32_t len = sizeof cipher, backLen = sizeof back;
                ok &= TolqEncryptEx(0, 9, plain, kLength, cipher, &len) == TOLQ_OK &&
                      TolqDecryptEx(0, cipher, len, back, &backLen) == TOLQ_OK;
            });
        },
        [&] { return MicrosPer(calls, [] { companion::WipeStack<companion::kCipherWipeBytes>(); }); },
        [&] { return MicrosPer(calls, [] { companion::WipeStack<companion::kStoreWipeBytes>(); }); },
    });
    // A full run makes 5 x 200 = 1000 rotations on the one store; a smoke run makes 200 / 100 = 2.
    const int rotations = options.Calls(200);
    // Indices start over here: r[0] is the rotation, r[1] the store wipe measured next to it.
    const auto r = Interleave(options.Repetitions(5), {
        [&] {
            return MicrosPer(rotations, [&] {
                std::uint32_t id = 0;
                ok &= PlimRotateKeyEx(&id) == VORN_OK;
            });
        },
        [&] { return MicrosPer(rotations, [] { companion::WipeStack<companion::kStoreWipeBytes>(); }); },
    });
    QueltClientVornRelease();
    fs::remove_all(dir);
    // Checked after both groups, so one failed call anywhere suppresses the whole set of rows.
    if (!ok) {
        report.Failure("stack_wipe: a call failed");
        return 1;
    }
    const std::string cipherKiB = std::to_string(companion::kCipherWipeBytes / 1024);
    const std::string storeKiB = std::to_string(companion::kStoreWipeBytes / 1024);
    report.Row("tolq_wiped_100B", bench::Median(t[0]), "us", "TolqEncryptEx and TolqDecryptEx of 100 bytes, both wiping");
    report.Row("stack_wipe_cipher", bench::Median(t[1]), "us", "one wipe of " + cipherKiB + " KiB, as tolq's calls do");
    // The factor is 2 wipes times 100 percent. With a wipe of 0.5 us and a round trip of 10 us,
    // 200 * 0.5 / 10 gives 10 percent.
    report.Row("stack_wipe_cipher_share", MedianOf(t[0].size(), [&](std::size_t i) { return 200 * t[1][i] / t[0][i]; }),
               "%", "of the round trip spent in its two wipes, no target");
    report.Row("stack_wipe_store", bench::Median(t[2]), "us", "one wipe of " + storeKiB + " KiB, as store calls do");
    report.Row("rotation_wiped", bench::Median(r[0]), "us", "PlimRotateKeyEx on a plain store, wiping once");
    // One wipe per rotation, hence 100 and not 200: a 3 us wipe in a 60 us rotation is 5 percent.
    report.Row("stack_wipe_store_share", MedianOf(r[0].size(), [&](std::size_t i) { return 100 * r[1][i] / r[0][i]; }),
               "%", "of the rotation spent in its wipe, no target");
    return 0;
}
