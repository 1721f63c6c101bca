// What a rotation costs the threads that encrypt meanwhile: eight threads
// make round trips through the exported functions, once with nothing else
// going on and once while another thread rotates the key without pause.
// Prints the figures for bench/run; standard output (the debug lines) goes to
// the null device.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "quelthavenvorn.h"
#include "side_by_side.h"
#include "vorn.h"

namespace {

constexpr int kThreads = 8;
int roundTrips = 2000;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Seconds for kThreads threads to make roundTrips round trips each; false in ok on any failure.
double RoundTrips(std::atomic<bool>* ok) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([ok, t] {
            const std::string text = "secret of thread " + std::to_string(t);
            char base64[QUELT_BASE64_BUFFER_SIZE];
            char plain[QUELT_BLOCK_SIZE];
            for (int i = 0; i < roundTrips; ++i) {
                if (QueltClientVornEncrypt(text.c_str(), base64) != 0 || QueltClientVornDecrypt(base64, plain) != 0 ||
                    text != plain) {
                    ok->store(false);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    return Seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::ParseOptions(argc, argv);
    roundTrips = options.Calls(roundTrips);
    bench::Report report;
    if (!report.ok()) return 1;
    const auto dir = std::filesystem::temp_directory_path() / ("quelt-rotation-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string store = (dir / "keys").string(), backup = (dir / "keys.bak").string(),
                      log = (dir / "debug.log").string();
    std::FILE* console = std::freopen("/dev/null", "w", stdout);
    if (console == nullptr || QueltClientVornInit(store.c_str(), backup.c_str(), log.c_str()) != 0) return 1;

    std::atomic<bool> ok{true};
    const double idle = RoundTrips(&ok);

    std::atomic<bool> stop{false};
    std::atomic<int> rotations{0};
    std::thread rotator([&] {
        while (!stop.load()) {
            uint32_t id = 0;
            if (PlimRotateKeyEx(&id) != VORN_OK) ok.store(false);
            rotations.fetch_add(1);
        }
    });
    const double rotating = RoundTrips(&ok);
    stop.store(true);
    rotator.join();

    QueltClientVornRelease();
    std::filesystem::remove_all(dir);
    report.Row("rotation_bench_alone", idle, "s", std::to_string(kThreads) + " threads x " +
                                                    std::to_string(roundTrips) + " round trips, nothing else going on");
    report.Row("rotation_bench_beside", rotating, "s",
               "the same while another thread rotated " + std::to_string(rotations.load()) + " times");
    if (!ok.load()) report.Failure("rotation bench: a round trip or a rotation failed");
    return ok.load() ? 0 : 1;
}
