// What one encryption and one decryption cost through the exported functions,
// with the real companions, the log file included. Standard output (the debug
// lines) goes to the null device while timing; the figures go to bench/run
// as table rows, and Google Benchmark's own table to standard error.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "quelthavenvorn.h"
#include "side_by_side.h"

namespace {

std::filesystem::path BenchFolder() {
    auto dir = std::filesystem::temp_directory_path() / "quelt-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void Encrypt(benchmark::State& state) {
    const std::string text(static_cast<std::size_t>(state.range(0)), 's');
    char base64[QUELT_BASE64_BUFFER_SIZE];
    for (auto _ : state) {
        if (QueltClientVornEncrypt(text.c_str(), base64) != 0) state.SkipWithError("encryption failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Decrypt(benchmark::State& state) {
    const std::string text(static_cast<std::size_t>(state.range(0)), 's');
    char base64[QUELT_BASE64_BUFFER_SIZE];
    char plain[QUELT_BLOCK_SIZE];
    if (QueltClientVornEncrypt(text.c_str(), base64) != 0) state.SkipWithError("encryption failed");
    for (auto _ : state) {
        if (QueltClientVornDecrypt(base64, plain) != 0) state.SkipWithError("decryption failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(Encrypt)->Arg(16)->Arg(960);
BENCHMARK(Decrypt)->Arg(16)->Arg(960);

// Each run's time as a row of bench/run's table, beside the console's report.
class RowReporter : public benchmark::ConsoleReporter {
public:
    explicit RowReporter(bench::Report* report) : report_(report) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                report_->Failure(run.benchmark_name() + ": " + run.error_message);
                continue;
            }
            const double micros = run.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            report_->Row("gbench_" + run.benchmark_name(), micros, "us", "Google Benchmark, mean of its iterations");
        }
    }

private:
    bench::Report* report_;
};

}  // namespace

int main(int argc, char** argv) {
    bench::Report rows;
    if (!rows.ok()) return 1;
    benchmark::Initialize(&argc, argv);
    const auto dir = BenchFolder();
    const std::string store = (dir / "keys").string(), backup = (dir / "keys.bak").string(),
                      log = (dir / "debug.log").string();
    std::FILE* console = std::freopen("/dev/null", "w", stdout);
    const int status = QueltClientVornInit(store.c_str(), backup.c_str(), log.c_str());
    if (console == nullptr || status != 0) return 1;
    RowReporter report(&rows);  // to standard error: standard output is the null device now
    report.SetOutputStream(&std::cerr);
    report.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&report);
    QueltClientVornRelease();
    benchmark::Shutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
