// What a ring's home costs, against a server of its own on the loopback
// (tests/home/pg_server.sh, TCP on 127.0.0.1): initialisation with a home
// against a local store, the queries one encryption and one decryption send
// in steady state (counted in the server's log of every statement), and the
// time from a rotation in one process to a decryption of its new text in
// another, against two processes sharing one local store; and a host's pace
// of encryptions with its home reachable against its home cut off. Where no server
// can start (not root, no PostgreSQL) it prints a row that says so and
// succeeds. Standard output (the debug lines) goes to the null device.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_posix.h"
#include "quelthavenvorn.h"
#include "side_by_side.h"
#include "vorn.h"

namespace {

namespace fs = std::filesystem;

struct Setup {
    std::string custody;
    std::string home;  // empty: a local store
    std::string ring;
};

std::string gLog;  // the server's log
fs::path gDir;

bool Server(const std::string& action, const std::string& rest = "") {
    const std::string command = "sh " QUELT_PG_SCRIPT " " + action + " " + (gDir / "pg").string() + " " + rest +
                                " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Statements vorn has sent the server so far.
long Statements() {
    std::ifstream log(gLog);
    long count = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find("execute <unnamed>") != std::string::npos) ++count;
    }
    return count;
}

bool Open(const Setup& setup, const std::string& name) {
    if (PlimSetCreationCustodyEx(setup.custody.c_str()) != VORN_OK) return false;
    if (PlimSetCreationHomeEx(setup.home.empty() ? nullptr : setup.home.c_str(), setup.ring.c_str()) != VORN_OK) {
        return false;
    }
    const std::string store = (gDir / (name + ".vks")).string();
    return QueltClientVornInit(store.c_str(), (store + ".bak").c_str(), (gDir / "debug.log").string().c_str()) == 0;
}

// Microseconds of one initialisation and release of a store that is there;
// *alone gets those of the initialisation alone.
double InitCost(const Setup& setup, const std::string& name, int rounds, double* alone) {
    bench::Clock::duration opening{};
    const auto start = bench::Clock::now();
    for (int i = 0; i < rounds; ++i) {
        const auto before = bench::Clock::now();
        if (!Open(setup, name)) return -1;
        opening += bench::Clock::now() - before;
        QueltClientVornRelease();
    }
    *alone = bench::Seconds(opening) * 1e6 / rounds;
    return bench::Seconds(bench::Clock::now() - start) * 1e6 / rounds;
}

// Encryptions per second on store name for seconds, and the longest one in
// milliseconds; the initialisation is not counted.
bool Pace(const Setup& setup, const std::string& name, double seconds, double* perSecond, double* longestMs) {
    if (!Open(setup, name)) return false;
    char base64[QUELT_BASE64_BUFFER_SIZE];
    long calls = 0;
    bench::Clock::duration longest{};
    const auto start = bench::Clock::now();
    const auto until = start + std::chrono::duration_cast<bench::Clock::duration>(std::chrono::duration<double>(seconds));
    bool ok = true;
    for (auto now = start; ok && now < until; ++calls) {
        ok = QueltClientVornEncrypt("paced", base64) == 0;
        const auto after = bench::Clock::now();
        if (after - now > longest) longest = after - now;
        now = after;
    }
    *perSecond = calls / bench::Seconds(bench::Clock::now() - start);
    *longestMs = bench::Seconds(longest) * 1e3;
    QueltClientVornRelease();
    return ok;
}

long Nanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(bench::Clock::now().time_since_epoch()).count();
}

// Milliseconds from a rotation here to a decryption of its new text in
// another process on store name (its own with a home, this one's without),
// the median of reps; negative on failure.
double RotationToDecryption(const Setup& setup, const std::string& mine, const std::string& theirs, int reps) {
    int toPeer[2], fromPeer[2];
    if (::pipe(toPeer) != 0 || ::pipe(fromPeer) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(toPeer[1]);  // so that the parent's close ends the loop
        ::close(fromPeer[0]);
        if (!Open(setup, theirs)) ::_exit(1);
        char base64[QUELT_BASE64_BUFFER_SIZE];
        long started = 0;
        while (::read(toPeer[0], &started, sizeof started) == sizeof started &&
               ::read(toPeer[0], base64, sizeof base64) == sizeof base64) {
            char plain[QUELT_BLOCK_SIZE];
            long took = -1;
            for (int tries = 0; tries < 20000; ++tries) {
                if (QueltClientVornDecrypt(base64, plain) == 0) {
                    took = Nanos() - started;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            if (::write(fromPeer[1], &took, sizeof took) != sizeof took) break;
        }
        QueltClientVornRelease();
        ::_exit(0);
    }
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    std::vector<double> values;
    bool ok = Open(setup, mine);
    for (int r = 0; ok && r < reps; ++r) {
        char base64[QUELT_BASE64_BUFFER_SIZE] = {};
        const long started = Nanos();
        uint32_t id = 0;
        long took = -1;
        ok = PlimRotateKeyEx(&id) == VORN_OK && QueltClientVornEncrypt("under the new key", base64) == 0 &&
             ::write(toPeer[1], &started, sizeof started) == sizeof started &&
             ::write(toPeer[1], base64, sizeof base64) == sizeof base64 &&
             ::read(fromPeer[0], &took, sizeof took) == sizeof took && took >= 0;
        values.push_back(took / 1e6);
    }
    QueltClientVornRelease();
    ::close(toPeer[1]);
    ::close(fromPeer[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return ok ? bench::Median(values) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::ParseOptions(argc, argv);
    bench::Report report;
    if (!report.ok()) return 1;
    gDir = fs::temp_directory_path() / ("quelt-home-bench-" + std::to_string(::getpid()));
    fs::remove_all(gDir);
    fs::create_directories(gDir);
    const int port = homesupport::FreeLoopbackPort();
    if (port == 0 || !Server("start", "127.0.0.1 " + std::to_string(port) + " 127.0.0.1/32")) {
        report.Row("home_no_server", 0, "-", "no PostgreSQL server could start (root and PostgreSQL 15 needed): "
                                             "no home figures");
        Server("stop");
        fs::remove_all(gDir);
        return 0;
    }
    gLog = (gDir / "pg" / "server.log").string();
    const fs::path keyFile = gDir / "custody.key";
    std::ofstream(keyFile, std::ios::binary) << std::string(32, '\x3c');
    fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write);
    const std::string custody = "file:" + keyFile.string();
    const std::string home = "host=127.0.0.1 port=" + std::to_string(port) + " dbname=postgres user=quelt";
    const Setup local{custody, "", ""};
    // Refresh 60 s: a steady state is one in which the row is not asked.
    const Setup shared{custody, home, "bench;refresh=60"};
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    bool ok = Open(local, "local");
    QueltClientVornRelease();
    ok = ok && Open(shared, "home");
    QueltClientVornRelease();

    // Initialisation, interleaved.
    const int rounds = options.Calls(200);
    std::vector<double> alone[2];
    const auto init = bench::Interleave(options.Repetitions(5), {[&] {
                                                                     double us = 0;
                                                                     const double both = InitCost(local, "local", rounds, &us);
                                                                     alone[0].push_back(us);
                                                                     return both;
                                                                 },
                                                                 [&] {
                                                                     double us = 0;
                                                                     const double both = InitCost(shared, "home", rounds, &us);
                                                                     alone[1].push_back(us);
                                                                     return both;
                                                                 }});
    const double initRatio = bench::MedianOf(init[0].size(), [&](std::size_t r) { return init[1][r] / init[0][r]; });
    const double aloneRatio = bench::MedianOf(alone[0].size(), [&](std::size_t r) { return alone[1][r] / alone[0][r]; });

    // Steady state: queries per encryption and per decryption.
    const int calls = options.Calls(10000);
    long perEncrypt = -1, perDecrypt = -1;
    if (ok && Open(shared, "home")) {
        char base64[QUELT_BASE64_BUFFER_SIZE];
        char plain[QUELT_BLOCK_SIZE];
        ok = QueltClientVornEncrypt("warm", base64) == 0 && QueltClientVornDecrypt(base64, plain) == 0;
        long before = Statements();
        for (int i = 0; ok && i < calls; ++i) ok = QueltClientVornEncrypt("steady", base64) == 0;
        perEncrypt = Statements() - before;
        before = Statements();
        for (int i = 0; ok && i < calls; ++i) ok = QueltClientVornDecrypt(base64, plain) == 0;
        perDecrypt = Statements() - before;
        QueltClientVornRelease();
    }

    // A rotation on one host, a decryption of its new text on another: the
    // new id asks the row at once (refresh 0 lets every one ask).
    const int reps = options.Repetitions(15);
    const Setup asking{custody, home, "bench2;refresh=0"};
    const double viaHome = RotationToDecryption(asking, "rot-a", "rot-b", reps);
    const double viaFiles = RotationToDecryption(local, "rot-local", "rot-local", reps);

    // A host's pace with its home reachable, and with its home cut off (a
    // black hole: connections taken, never answered, each waiting for
    // libpq's connect_timeout of 5 s); a look is due every second.
    const double window = options.Repetitions(5) > 1 ? 3.0 : 1.0;
    double reachable = 0, cut = 0, reachableLongest = 0, cutLongest = 0;
    const Setup paced{custody, home, "pace;refresh=1"};
    ok = ok && Pace(paced, "pace", 0.2, &reachable, &reachableLongest);  // the cache, made from the home
    ok = ok && Pace(paced, "pace", window, &reachable, &reachableLongest);
    {
        const homesupport::BlackHole hole;
        const Setup dropped{custody, "host=127.0.0.1 port=" + std::to_string(hole.port()) + " dbname=postgres user=quelt",
                            "pace;refresh=1"};
        const auto start = bench::Clock::now();
        ok = ok && hole.port() != 0 && Pace(dropped, "pace", window, &cut, &cutLongest);
        if (ok && bench::Seconds(bench::Clock::now() - start) > window + 1) cutLongest = std::max(
            cutLongest, (bench::Seconds(bench::Clock::now() - start) - window) * 1e3);  // the start and the release waited
    }

    Server("stop");
    fs::remove_all(gDir);
    report.Row("home_init_alone_us", alone[1].empty() ? 0 : bench::Median(alone[1]), "us",
               "QueltClientVornInit alone, store with a home (cache present) on a loopback server");
    report.Row("local_init_alone_us", alone[0].empty() ? 0 : bench::Median(alone[0]), "us", "the same, a local store");
    report.Row("home_init_alone_vs_local", aloneRatio, "x", "a start from the cache asks no home");
    report.Row("home_init_us", init[1].empty() ? 0 : bench::Median(init[1]), "us",
               "QueltClientVornInit and Release, store with a home on a loopback server");
    report.Row("local_init_us", init[0].empty() ? 0 : bench::Median(init[0]), "us", "the same, a local store");
    report.Row("home_init_vs_local", initRatio, "x", "no target");
    report.Row("home_queries_per_encrypt", static_cast<double>(perEncrypt) / calls, "q",
               "statements at the server per encryption, steady state, " + std::to_string(calls) + " calls");
    report.Row("home_queries_per_decrypt", static_cast<double>(perDecrypt) / calls, "q",
               "statements at the server per decryption, steady state");
    report.Row("home_rotation_to_decrypt", viaHome, "ms", "rotation in one process to a decryption of its text in "
                                                          "another with its own store, through the home");
    report.Row("local_rotation_to_decrypt", viaFiles, "ms", "the same, two processes on one local store");
    report.Row("home_vs_local_rotation", viaFiles > 0 ? viaHome / viaFiles : 0, "x", "no target");
    report.Row("home_pace_reachable", reachable, "/s", "encryptions per second, home reachable, a look due each second");
    report.Row("home_pace_cut", cut, "/s", "the same, home a black hole (connections never answered)");
    report.Row("home_pace_cut_vs_reachable", reachable > 0 ? cut / reachable : 0, "x", "cut against reachable");
    report.Row("home_cut_longest_call_ms", cutLongest, "ms", "longest encryption (or start and release) with the home cut off");
    report.Row("home_reachable_longest_call_ms", reachableLongest, "ms", "longest encryption with the home reachable");
    if (!alone[0].empty() && !alone[1].empty()) {
        report.Target("home_init_above_local_ms", (bench::Median(alone[1]) - bench::Median(alone[0])) / 1e3, "<= 1");
    }
    report.Target("home_pace_cut_vs_reachable", reachable > 0 ? cut / reachable : 0, ">= 0.9");
    if (!ok || initRatio <= 0 || viaHome < 0 || viaFiles < 0) report.Failure("home bench: a call failed");
    return ok && viaHome >= 0 && viaFiles >= 0 ? 0 : 1;
}
