// What the figures of bench/run are made of: repetitions that take turns
// between the contenders, a ratio per repetition and the median of those, so
// that a machine that gets busier meanwhile slows every contender alike.
// Figures go to a copy of standard output taken before standard output is
// sent to the null device, where the debug lines of both contenders go.
#ifndef QUELT_BENCH_SIDE_BY_SIDE_H
#define QUELT_BENCH_SIDE_BY_SIDE_H

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Microseconds per call of body over calls calls.
template <class Body>
double MicrosPer(int calls, Body&& body) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) body();
    return Seconds(Clock::now() - start) * 1e6 / calls;
}

// runs[k]() measures contender k once. Each repetition runs all of them, in
// an order that turns by one each time; result[k] holds contender k's value
// of every repetition, in repetition order.
inline std::vector<std::vector<double>> Interleave(int repetitions, const std::vector<std::function<double()>>& runs) {
    std::vector<std::vector<double>> result(runs.size());
    for (int r = 0; r < repetitions; ++r) {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const std::size_t k = (i + static_cast<std::size_t>(r)) % runs.size();
            result[k].push_back(runs[k]());
        }
    }
    return result;
}

// The median over repetitions of ratio(r).
template <class Ratio>
double MedianOf(std::size_t repetitions, Ratio&& ratio) {
    std::vector<double> values;
    for (std::size_t r = 0; r < repetitions; ++r) values.push_back(ratio(r));
    return Median(values);
}

// The arguments every benchmark of bench/run takes: --smoke runs each
// measurement once with few calls and prints no target lines.
struct Options {
    bool smoke = false;
    int Repetitions(int full) const { return smoke ? 1 : full; }
    int Calls(int full) const { return smoke ? std::max(1, full / 100) : full; }
};

inline Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) options.smoke = true;
    }
    return options;
}

// Lines that bench/run puts together: "row" lines make the table, "target"
// lines follow it. Fields are separated by tabs.
class Report {
public:
    // Takes its copy of standard output; call before standard output is redirected.
    Report() : out_(fdopen(::dup(STDOUT_FILENO), "w")) {}
    ~Report() {
        if (out_ != nullptr) std::fclose(out_);
    }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    bool ok() const { return out_ != nullptr; }

    void Row(const std::string& name, double value, const char* unit, const std::string& what) {
        std::fprintf(out_, "row\t%s\t%.3f\t%s\t%s\n", name.c_str(), value, unit, what.c_str());
        std::fflush(out_);
    }
    void Target(const std::string& name, double value, const char* target) {
        std::fprintf(out_, "target\t%s\t%.3f\t%s\n", name.c_str(), value, target);
        std::fflush(out_);
    }
    void Failure(const std::string& what) {
        std::fprintf(out_, "failed\t%s\n", what.c_str());
        std::fflush(out_);
    }

private:
    std::FILE* out_;
};

}  // namespace bench

#endif
