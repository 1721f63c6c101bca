// What initialisation costs under each custody: QueltClientVornInit and
// QueltClientVornRelease on a store that is already there, plain or sealed.
// A pkcs11: custody is measured when QUELT_BENCH_PKCS11_URI names one (with
// its PIN in QUELT_PKCS11_PIN or a pin-source). Prints the figures for
// bench/run; standard output (the debug lines) goes to the null device.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quelthavenvorn.h"
#include "side_by_side.h"
#include "vorn.h"

namespace {

int rounds = 200;

// Mean microseconds of one initialisation and release, or a negative status.
double InitCost(const std::filesystem::path& dir, const std::string& custody) {
    const std::string store = (dir / (custody.substr(0, custody.find(':')) + ".vks")).string();
    const std::string backup = store + ".bak", log = (dir / "debug.log").string();
    if (PlimSetCreationCustodyEx(custody.c_str()) != VORN_OK) return -1;
    const int made = QueltClientVornInit(store.c_str(), backup.c_str(), log.c_str());
    PlimSetCreationCustodyEx(nullptr);
    if (made != 0) return -made;
    QueltClientVornRelease();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (QueltClientVornInit(store.c_str(), backup.c_str(), log.c_str()) != 0) return -2;
        QueltClientVornRelease();
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::ParseOptions(argc, argv);
    rounds = options.Calls(rounds);
    bench::Report report;
    if (!report.ok()) return 1;
    const auto dir = std::filesystem::temp_directory_path() / ("quelt-custody-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path keyFile = dir / "custody.key";
    {
        std::ofstream(keyFile, std::ios::binary) << std::string(32, '\x5a');
    }
    std::filesystem::permissions(keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::vector<std::string> custodies = {"none", "file:" + keyFile.string()};
    if (const char* uri = std::getenv("QUELT_BENCH_PKCS11_URI")) custodies.emplace_back(uri);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    int failures = 0;
    for (const std::string& custody : custodies) {
        const double cost = InitCost(dir, custody);
        const std::string kind = custody.substr(0, custody.find(':'));
        if (cost < 0) {
            report.Failure("custody " + kind + ": initialisation failed (" + std::to_string(cost) + ")");
            ++failures;
        } else {
            report.Row("init_custody_" + kind, cost, "us", "initialisation and release, custody " + kind);
        }
    }
    std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
