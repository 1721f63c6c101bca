// A fleet sharing one key ring through its home: every host a process of its
// own in a network namespace of its own (fleet_net.sh makes them), with its
// own store folder, talking to one PostgreSQL server over TCP; nftables in a
// host's namespace cuts it off. Hosts use vorn and tolq directly and swap
// texts through files of a shared folder, each named for its plain text.
// Nothing left to chance decides a result: the seeds are fixed, and where
// timing varies (when a kill lands) every outcome must pass.
#include <fcntl.h>
#include <libpq-fe.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "home_sql.h"
#include "vorn_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes_t = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr unsigned kSeed = 18;
constexpr int kSoakSeconds = 30;
constexpr int kKillsEach = 50;
constexpr int kCutSeconds = 10;

struct FleetEnv {
    std::string skip;    // why there is no fleet here; empty when there is one
    std::string prefix;  // of the namespaces: PREFIX-db, PREFIX-h0, ...
    std::string home;    // the connection string every host uses, over TCP
    std::string pg;      // the server's folder
    std::string pair;    // "PRIMARY STANDBY SUBNET": addresses for the tests that start a pair of their own
    int hosts = 0;
};

const FleetEnv& Env() {
    static const FleetEnv env = [] {
        FleetEnv e;
        const auto get = [](const char* name) {
            const char* value = std::getenv(name);
            return std::string(value != nullptr ? value : "");
        };
        e.skip = get("QUELT_FLEET_SKIP");
        e.prefix = get("QUELT_FLEET_PREFIX");
        e.home = get("QUELT_FLEET_HOME");
        e.pg = get("QUELT_FLEET_PG");
        e.pair = get("QUELT_FLEET_PAIR");
        e.hosts = std::atoi(get("QUELT_FLEET_HOSTS").c_str());
        if (e.skip.empty() && (e.prefix.empty() || e.home.empty() || e.hosts < 8)) {
            e.skip = "no fleet: run through fleet_net.sh";
        }
        return e;
    }();
    return env;
}

// The test's own statements go over a server's Unix socket, from outside every host.
std::string Sql(const std::string& query, const std::string& pg = Env().pg) {
    return homesupport::Sql("host=" + pg + "/sock dbname=postgres user=quelt", query);
}

using homesupport::Hex;

const std::string kCreateTable =
    "CREATE TABLE IF NOT EXISTS quelt_ring_v1 (ring_name text PRIMARY KEY, ring_id bytea NOT NULL, "
    "generation bigint NOT NULL, store bytea NOT NULL, updated timestamptz NOT NULL DEFAULT now())";

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string InNamespace(const std::string& ns) { return "ip netns exec " + Env().prefix + "-" + ns + " "; }

// A crash of the whole server: the postmaster leads a process group of all its processes.
void KillServer() {
    pid_t pid = 0;
    std::ifstream(Env().pg + "/data/postmaster.pid") >> pid;
    ASSERT_GT(pid, 1);
    ASSERT_EQ(::getpgid(pid), pid);
    ASSERT_EQ(::kill(-pid, SIGKILL), 0);
    // Dead once gone or a zombie; who reaps it (not us) may take a second, and
    // until then its lock files would stop a start: they go, as after a crash.
    const auto dead = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string field;
        std::string state;
        return !(stat >> field >> field >> state) || state == "Z";
    };
    for (int i = 0; i < 2000 && !dead(); ++i) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_TRUE(dead());
    fs::remove(Env().pg + "/data/postmaster.pid");
    fs::remove(Env().pg + "/sock/.s.PGSQL.5432.lock");
}

void ServerUp() {
    ASSERT_TRUE(Shell(InNamespace("db") + "sh " QUELT_PG_SCRIPT " up " + Env().pg + " >/dev/null"));
}

// Cuts host n off from the server's port, inside its own namespace, or ends the cut.
void Cut(int n, bool cut) {
    const std::string nft = InNamespace("h" + std::to_string(n)) + "nft ";
    ASSERT_TRUE(Shell(cut ? nft + "add table inet quelt_cut && " + nft +
                                "'add chain inet quelt_cut out { type filter hook output priority 0; }' && " + nft +
                                "add rule inet quelt_cut out tcp dport 5432 drop"
                          : nft + "delete table inet quelt_cut"));
}

Bytes_t Seal(const std::string& text) {
    Bytes_t cipher(text.size() + TOLQ_OVERHEAD);
    uint32_t len = static_cast<uint32_t>(cipher.size());
    if (TolqEncryptEx(0, 9, reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()),
                      cipher.data(), &len) != TOLQ_OK) {
        return {};
    }
    cipher.resize(len);
    return cipher;
}

// TOLQ_OK when cipher opens to text.
uint32_t Opens(const Bytes_t& cipher, const std::string& text) {
    Bytes_t plain(cipher.size() + 1);
    uint32_t len = static_cast<uint32_t>(plain.size());
    const uint32_t status = TolqDecryptEx(0, cipher.data(), static_cast<uint32_t>(cipher.size()), plain.data(), &len);
    if (status != TOLQ_OK) return status;
    return std::string(plain.begin(), plain.begin() + len) == text ? TOLQ_OK : 0xBADu;
}

uint32_t Rotate() {
    uint32_t id = 0;
    return PlimRotateKeyEx(&id);
}

class FleetTest : public VornTest {
protected:
    void SetUp() override {
        if (!Env().skip.empty()) GTEST_SKIP() << Env().skip;
        VornTest::SetUp();
        ring_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : ring_) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        const std::string keyFile = dir_ + "/custody.key";
        Bytes_t key(32);
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 5 + 3);
        testsupport::WriteFileBytes(keyFile, key);
        ::chmod(keyFile.c_str(), 0600);
        custody_ = "file:" + keyFile;
        texts_ = dir_ + "/texts";
        fs::create_directories(texts_);
        Sql(kCreateTable);
        Sql("DELETE FROM quelt_ring_v1 WHERE ring_name = '" + ring_ + "'");
    }

    void TearDown() override {
        if (!Env().skip.empty()) return;
        VornTest::TearDown();
    }

    // In a child: becomes host n (its namespace, the ring, its store: "hostN", or the folder named).
    uint32_t Join(int n, const std::string& store = "") const {
        const int ns = ::open(("/run/netns/" + Env().prefix + "-h" + std::to_string(n)).c_str(), O_RDONLY);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return 0xDEADu;
        ::close(ns);
        if (PlimSetCreationCustodyEx(custody_.c_str()) != VORN_OK ||
            PlimSetCreationHomeEx(home_.c_str(), (ring_ + settings_).c_str()) != VORN_OK) {
            return 0xDEADu;
        }
        const std::string folder = dir_ + "/" + (store.empty() ? "host" + std::to_string(n) : store);
        fs::create_directories(folder);
        return InitWith(folder + "/keys.vks", folder + "/keys.vks.bak");
    }

    // Runs body in a forked child; its pid.
    static pid_t Start(const std::function<int()>& body) {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(body());
        return pid;
    }

    // The child's exit code, or -signal when it was killed.
    static int Wait(pid_t pid) {
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1000;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    static int InChild(const std::function<int()>& body) { return Wait(Start(body)); }

    // A text handed to the other hosts: its file appears whole, by a rename.
    void Publish(const std::string& name) const {
        const Bytes_t cipher = Seal("text " + name);
        if (cipher.empty()) ::_exit(90);
        const std::string temp = texts_ + "/.tmp-" + name;
        testsupport::WriteFileBytes(temp, cipher);
        fs::rename(temp, texts_ + "/" + name);
    }

    std::vector<std::string> Published() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(texts_)) {
            const std::string name = entry.path().filename().string();
            if (name[0] != '.') names.push_back(name);
        }
        return names;
    }

    uint32_t OpensHere(const std::string& name) const {
        Bytes_t cipher;
        if (!testsupport::ReadFileBytes(texts_ + "/" + name, &cipher)) return 0xF11Eu;
        return Opens(cipher, "text " + name);
    }

    // In a child on host n, just started: every text published opens, and the
    // cache is the row's ring. 0, or the number of texts that did not open.
    int CheckHost(int n) const {
        if (Join(n) != VORN_OK) return 201;
        PlimHomeInfo info{};
        if (PlimGetHomeEx(&info) != VORN_OK || info.rowStatus != VORN_OK ||
            info.cacheGeneration != info.rowGeneration) {
            return 202;
        }
        int unopened = 0;
        for (const std::string& name : Published()) unopened += OpensHere(name) != TOLQ_OK ? 1 : 0;
        return std::min(unopened, 200);
    }

    void ExpectEveryHostOpensAll() const {
        for (int n = 0; n < Env().hosts; ++n) {
            EXPECT_EQ(InChild([&] { return CheckHost(n); }), 0) << "host " << n;
        }
    }

    // In a child on a host: 0 when the row, read over the host's own connection
    // string as any client of the database could, holds no key of the host's ring.
    int RowShowsNoKey() const {
        PGconn* conn = PQconnectdb(home_.c_str());
        PGresult* result =
            PQexec(conn, ("SELECT encode(store, 'hex') FROM quelt_ring_v1 WHERE ring_name = '" + ring_ + "'").c_str());
        const std::string row = PQntuples(result) == 1 ? PQgetvalue(result, 0, 0) : "";
        PQclear(result);
        PQfinish(conn);
        if (row.empty()) return 2;
        uint32_t count = 0;
        PlimListKeysEx(nullptr, 0, &count);
        std::vector<PlimKeyInfo> keys(count);
        if (count == 0 || PlimListKeysEx(keys.data(), count, &count) != VORN_OK) return 3;
        for (const PlimKeyInfo& listed : keys) {
            unsigned char key[VORN_KEY_BYTES];
            if (PlimGetKeyEx(listed.keyId, key) != VORN_OK) return 3;
            // Any eight bytes of a key would be found as well as the whole of it.
            for (std::size_t at = 0; at + 8 <= VORN_KEY_BYTES; at += 8) {
                if (row.find(Hex(key + at, 8)) != std::string::npos) return 4;
            }
        }
        return 0;
    }

    std::string Row(const std::string& column) const {
        return Sql("SELECT " + column + " FROM quelt_ring_v1 WHERE ring_name = '" + ring_ + "'", pg_);
    }

    std::string home_ = Env().home;  // the hosts' connection string
    std::string pg_ = Env().pg;      // the server the test reads the row from
    std::string ring_;
    std::string settings_;  // after the ring name: ";refresh=SECONDS"
    std::string custody_;
    std::string texts_;
};

TEST_F(FleetTest, EightHostsOfTwoProcessesStartingTogetherMakeOneRingAndOneKey) {
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int n = 0; n < Env().hosts; ++n) {
        for (int p = 0; p < 2; ++p) {
            children.push_back(Start([&, n, p] {
                ::close(gate[1]);
                char go = 0;
                if (::read(gate[0], &go, 1) < 0) return 9;  // all start at the close
                if (Join(n) != VORN_OK) return 1;
                Publish(std::to_string(n) + "-" + std::to_string(p));
                return Info().keyCount == 1 ? 0 : 2;
            }));
        }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (const pid_t pid : children) EXPECT_EQ(Wait(pid), 0);
    EXPECT_EQ(Row("generation"), "1");
    EXPECT_EQ(Published().size(), children.size());
    ExpectEveryHostOpensAll();
}

TEST_F(FleetTest, HostsSwappingTextsWhileRandomHostsRotateOpenEveryText) {
    // The row's generation is asked every second, so a host takes another's key within one.
    settings_ = ";refresh=1";
    ASSERT_EQ(InChild([&] { return Join(0) == VORN_OK ? 0 : 1; }), 0);
    const auto start = Clock::now() + milliseconds(300);
    const auto end = start + std::chrono::seconds(kSoakSeconds);
    std::vector<pid_t> hosts;
    for (int n = 0; n < Env().hosts; ++n) {
        hosts.push_back(Start([&, n] {
            if (Join(n) != VORN_OK) return 1;
            std::this_thread::sleep_until(start);
            std::mt19937 schedule(kSeed);  // every host draws the same: who rotates at each tick of 100 ms
            long tick = 0;
            int made = 0;
            std::set<std::string> opened;
            auto nextLook = Clock::now();
            while (Clock::now() < end) {
                for (; start + milliseconds(100 * (tick + 1)) <= Clock::now(); ++tick) {
                    if (static_cast<int>(schedule() % Env().hosts) == n && Rotate() != VORN_OK) return 2;
                }
                Publish(std::to_string(n) + "-" + std::to_string(made++));
                if (Clock::now() >= nextLook) {
                    nextLook = Clock::now() + milliseconds(200);
                    for (const std::string& name : Published()) {
                        if (opened.count(name) != 0) continue;
                        const uint32_t status = OpensHere(name);
                        // A key made elsewhere since the last look at the row: the next look brings it.
                        if (status == TOLQ_E_UNKNOWN_KEY) continue;
                        if (status != TOLQ_OK) return 3;
                        opened.insert(name);
                    }
                }
                std::this_thread::sleep_for(milliseconds(20));
            }
            return 0;
        }));
    }
    for (const pid_t pid : hosts) EXPECT_EQ(Wait(pid), 0);
    const std::size_t texts = Published().size();
    std::cout << "[ fleet    ] " << Env().hosts << " hosts, " << kSoakSeconds << " s: " << texts << " texts, row at "
              << "generation " << Row("generation") << std::endl;
    EXPECT_GT(texts, static_cast<std::size_t>(Env().hosts * kSoakSeconds));
    EXPECT_GT(std::stoi(Row("generation")), kSoakSeconds * 5);
    ExpectEveryHostOpensAll();
}

TEST_F(FleetTest, KillsOfTheServerAndOfAHostInARotationLoseNoTextAndForkNoRing) {
    ASSERT_EQ(InChild([&] { return Join(0) == VORN_OK ? 0 : 1; }), 0);
    const std::string ringId = Row("encode(ring_id, 'hex')");
    long generation = std::stol(Row("generation"));
    const int checker = Env().hosts - 1;
    std::mt19937 moments(kSeed);
    const std::string stop = dir_ + "/stop";
    for (int round = 0; round < 2 * kKillsEach; ++round) {
        const bool server = round % 2 == 0;
        const int host = round % checker;
        std::remove(stop.c_str());
        // Rotates and hands out a text under each new key until told to stop;
        // a write while the server is away waits for it.
        const pid_t pid = Start([&, host, round] {
            // A host without a cache cannot start while the server is away
            // (it would have to make a ring of its own): it is started again,
            // as a service manager would, once the kill falls in its join.
            uint32_t joined = Join(host);
            for (int tries = 0; joined == VORN_E_HOME_UNREACHABLE && tries < 200; ++tries) {
                std::this_thread::sleep_for(milliseconds(25));
                joined = Join(host);
            }
            if (joined != VORN_OK) return 1;
            for (int i = 0;; ++i) {
                const bool last = fs::exists(stop);
                const uint32_t status = Rotate();
                if (status != VORN_OK && (last || status != VORN_E_HOME_UNREACHABLE)) return 2;
                if (status == VORN_OK) Publish("r" + std::to_string(round) + "-" + std::to_string(i));
                if (last) return 0;
            }
        });
        std::this_thread::sleep_for(milliseconds(10 + moments() % 80));
        if (server) {
            KillServer();
            std::this_thread::sleep_for(milliseconds(moments() % 30));
            ServerUp();
            testsupport::WriteFileBytes(stop, {});
            EXPECT_EQ(Wait(pid), 0) << "round " << round << ": the host did not write again after the restart";
        } else {
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
            EXPECT_EQ(Wait(pid), -SIGKILL) << "round " << round;
        }
        EXPECT_EQ(InChild([&] { return CheckHost(checker); }), 0) << "round " << round;
        EXPECT_EQ(Row("encode(ring_id, 'hex')"), ringId) << "round " << round;
        const long now = std::stol(Row("generation"));
        EXPECT_GE(now, generation) << "round " << round;
        generation = now;
        if (HasFailure()) break;
    }
    std::cout << "[ fleet    ] " << kKillsEach << " server kills, " << kKillsEach << " host kills: "
              << Published().size() << " texts, row at generation " << generation << std::endl;
    ExpectEveryHostOpensAll();
}

TEST_F(FleetTest, AHostCutOffServesItsActiveKeyMakesNoneAndCatchesUpAfter) {
    settings_ = ";refresh=1";
    const int cut = 3;
    const int other = 5;
    ASSERT_EQ(InChild([&] { return Join(0) == VORN_OK ? 0 : 1; }), 0);
    const long before = std::stol(Row("generation"));
    const std::string cutStarted = dir_ + "/cut", cutEnds = dir_ + "/cut-ends", paused = dir_ + "/paused",
                      healed = dir_ + "/healed";
    const auto await = [](const std::string& file) {
        while (!fs::exists(file)) std::this_thread::sleep_for(milliseconds(10));
    };
    // The cut host's pace: encryptions in a fifth of a second, before the cut and during it (a look at
    // the row is due every second), and its longest one; printed, never judged on a busy machine.
    const std::string pace = dir_ + "/pace";
    const pid_t isolated = Start([&] {
        if (Join(cut) != VORN_OK) return 1;
        Publish("before-the-cut");
        const uint32_t keys = Info().keyCount;
        const auto burst = [](long* calls, double* longestMs) {
            const auto until = Clock::now() + milliseconds(200);
            for (auto now = Clock::now(); now < until; ++*calls) {
                Encrypt("paced");
                const auto after = Clock::now();
                *longestMs = std::max(*longestMs, std::chrono::duration<double, std::milli>(after - now).count());
                now = after;
            }
        };
        long usual = 0, during = 0;
        int bursts = 0;
        double usualLongest = 0, cutLongest = 0;
        burst(&usual, &usualLongest);
        await(cutStarted);
        for (int i = 0; !fs::exists(cutEnds); ++i) {
            Publish("cut-off-" + std::to_string(i));
            if (OpensHere("before-the-cut") != TOLQ_OK || OpensHere("cut-off-" + std::to_string(i)) != TOLQ_OK) {
                return 2;
            }
            burst(&during, &cutLongest);
            ++bursts;
            if (Rotate() != VORN_E_HOME_UNREACHABLE || Info().keyCount != keys) return 3;
            std::this_thread::sleep_for(milliseconds(200));
        }
        std::ofstream(pace) << "usual " << usual << " per 200 ms (longest " << usualLongest << " ms), cut off "
                            << (bursts > 0 ? during / bursts : 0) << " per 200 ms over " << bursts
                            << " bursts (longest " << cutLongest << " ms)";
        testsupport::WriteFileBytes(paused, {});
        await(healed);
        if (Rotate() != VORN_OK) return 4;  // back: its write goes through, built on the row
        for (const std::string& name : Published()) {
            if (OpensHere(name) != TOLQ_OK) return 5;
        }
        return 0;
    });
    std::this_thread::sleep_for(milliseconds(300));
    Cut(cut, true);
    testsupport::WriteFileBytes(cutStarted, {});
    // Meanwhile another host rotates and hands out texts under its new keys.
    const int rotations = 5;
    const auto heal = Clock::now() + std::chrono::seconds(kCutSeconds);
    EXPECT_EQ(InChild([&] {
                  if (Join(other) != VORN_OK) return 1;
                  for (int i = 0; i < rotations; ++i) {
                      if (Rotate() != VORN_OK) return 2;
                      Publish("during-the-cut-" + std::to_string(i));
                  }
                  return 0;
              }),
              0);
    std::this_thread::sleep_until(heal);
    testsupport::WriteFileBytes(cutEnds, {});
    await(paused);
    Cut(cut, false);
    testsupport::WriteFileBytes(healed, {});
    EXPECT_EQ(Wait(isolated), 0);
    std::ifstream paceFile(pace);
    std::string paced((std::istreambuf_iterator<char>(paceFile)), std::istreambuf_iterator<char>());
    std::cout << "[ fleet    ] the host cut off: " << paced << "\n";
    EXPECT_EQ(std::stol(Row("generation")), before + rotations + 1) << "one key from the host cut off, after the cut";
    ExpectEveryHostOpensAll();
}

TEST_F(FleetTest, APurgedRowMakesNoHostMintAndTheFirstWritePutsItBack) {
    for (int n = 0; n < Env().hosts; ++n) {
        ASSERT_EQ(InChild([&] {
                      if (Join(n) != VORN_OK || Rotate() != VORN_OK) return 1;
                      Publish("before-" + std::to_string(n));
                      return 0;
                  }),
                  0);
    }
    const std::string ringId = Row("encode(ring_id, 'hex')");
    Sql("DELETE FROM quelt_ring_v1 WHERE ring_name = '" + ring_ + "'");
    // The first host to write puts its cache back; each next one merges its
    // own into the row: no host makes a ring, and no key is lost.
    for (int n = 0; n < Env().hosts; ++n) {
        EXPECT_EQ(InChild([&] {
                      if (Join(n) != VORN_OK) return 1;
                      const uint32_t keys = Info().keyCount;
                      if (Rotate() != VORN_OK || Info().keyCount <= keys) return 2;
                      Publish("purged-" + std::to_string(n));
                      return OpensHere("before-" + std::to_string(n)) == TOLQ_OK &&
                                     OpensHere("purged-" + std::to_string(n)) == TOLQ_OK
                                 ? 0
                                 : 3;
                  }),
                  0)
            << "host " << n;
    }
    EXPECT_EQ(Row("encode(ring_id, 'hex')"), ringId) << "the ring put back, not a new one";
    ExpectEveryHostOpensAll();
}

TEST_F(FleetTest, TheRowHoldsNoKeyOfAnyHost) {
    for (int n = 0; n < Env().hosts; ++n) {
        EXPECT_EQ(InChild([&] { return Join(n) == VORN_OK && Rotate() == VORN_OK ? RowShowsNoKey() : 1; }), 0)
            << "host " << n;
    }
}

// What a host of a fork case found, written by the host into a file of its own.
struct HostReport {
    std::string who;
    int refused = -1;  // texts that did not open, of those published when it looked
    int texts = 0;
    int rotated = 0;  // rotations that made a key
    std::map<uint32_t, int> failed;  // rotations refused, by status
};

void WriteReport(const std::string& file, const HostReport& report) {
    std::ofstream out(file);
    out << report.refused << " " << report.texts << " " << report.rotated;
    for (const auto& [status, count] : report.failed) out << " " << status << " " << count;
    out << "\n";
}

HostReport ReadReport(const std::string& file) {
    HostReport report;
    std::ifstream in(file);
    in >> report.refused >> report.texts >> report.rotated;
    uint32_t status = 0;
    int count = 0;
    while (in >> status >> count) report.failed[status] = count;
    return report;
}

std::string Shown(const std::vector<HostReport>& reports) {
    std::ostringstream out;
    for (std::size_t n = 0; n < reports.size(); ++n) {
        out << (n == 0 ? "" : ", ") << reports[n].who << " " << reports[n].refused << "/" << reports[n].texts;
    }
    return out.str();
}

std::string Failures(const std::vector<HostReport>& reports) {
    std::map<uint32_t, int> failed;
    for (const HostReport& report : reports) {
        for (const auto& [status, count] : report.failed) failed[status] += count;
    }
    std::ostringstream out;
    for (const auto& [status, count] : failed) out << " " << count << " x 0x" << std::hex << status << std::dec;
    return failed.empty() ? " none" : out.str();
}

// The fork cases: churning hosts 0..6 publish texts without a pause and
// rotate in phases the test starts (each phase a number of ticks of 100 ms,
// each tick one host's, drawn from the seed); host 7 is the idle one.
constexpr int kChurners = 7;
constexpr int kIdle = 7;
constexpr int kPhaseTicks[] = {8, 9, 6};
constexpr int kPhases = 3;
constexpr int kRefreshSeconds = 1;

class FleetForkTest : public FleetTest {
protected:
    void SetUp() override {
        FleetTest::SetUp();
        settings_ = ";refresh=" + std::to_string(kRefreshSeconds);
    }

    std::string Flag(const std::string& name) const { return dir_ + "/" + name; }

    // Tries every text published so far.
    void Look(HostReport* report) const {
        report->texts = 0;
        report->refused = 0;
        for (const std::string& name : Published()) {
            ++report->texts;
            report->refused += OpensHere(name) != TOLQ_OK ? 1 : 0;
        }
    }

    // In a child: host n started again (or a new host there, with a store of
    // its own); what it finds once it has had one refresh interval (and some)
    // to take the row.
    int Check(int n, const std::string& store) const {
        if (Join(n, store) != VORN_OK) return 1;
        const auto deadline = Clock::now() + std::chrono::seconds(kRefreshSeconds + 2);
        HostReport report;
        for (;;) {
            Look(&report);
            if (report.refused == 0 || Clock::now() >= deadline) break;
            std::this_thread::sleep_for(milliseconds(200));
        }
        WriteReport(Flag("check-" + (store.empty() ? std::to_string(n) : store)), report);
        return RowShowsNoKey();
    }

    // Every host started again, side by side, and a new host, which has only
    // the row to go by; what each found.
    std::vector<HostReport> CheckEveryHost() const {
        std::vector<std::string> stores(Env().hosts);
        stores.push_back("newcomer");
        std::vector<pid_t> checks;
        for (std::size_t n = 0; n < stores.size(); ++n) {
            const int where = std::min(static_cast<int>(n), Env().hosts - 1);
            checks.push_back(Start([&, where, n] { return Check(where, stores[n]); }));
        }
        std::vector<HostReport> reports;
        for (std::size_t n = 0; n < stores.size(); ++n) {
            const std::string who = stores[n].empty() ? "host " + std::to_string(n) : "a new host";
            EXPECT_EQ(Wait(checks[n]), 0) << who << " started";
            reports.push_back(ReadReport(Flag("check-" + (stores[n].empty() ? std::to_string(n) : stores[n]))));
            reports.back().who = who;
        }
        return reports;
    }

    static void ExpectNoneRefused(const std::vector<HostReport>& reports, const std::string& what) {
        for (const HostReport& report : reports) {
            EXPECT_EQ(report.refused, 0) << what << ": " << report.who << " refused " << report.refused << " of "
                                         << report.texts << " texts";
        }
    }
};

// A primary and its standby of the test's own, in the server's namespace at
// addresses of their own; the hosts name both in their connection string and
// take the one that accepts writes, as a fleet with high availability does.
class FleetFailoverTest : public FleetForkTest {
protected:
    void SetUp() override {
        FleetForkTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::istringstream addresses(Env().pair);
        std::string primary;
        std::string standby;
        std::string subnet;
        addresses >> primary >> standby >> subnet;
        ASSERT_FALSE(subnet.empty()) << "no addresses for a primary and its standby: run through fleet_net.sh";
        primaryDir_ = Env().pg + "-primary";
        standbyDir_ = Env().pg + "-standby";
        const std::string listen = " 5432 " + subnet + " >/dev/null";
        ASSERT_TRUE(Server("start " + primaryDir_ + " " + primary + listen));
        pg_ = primaryDir_;
        Sql(kCreateTable, pg_);
        ASSERT_TRUE(Server("standby " + standbyDir_ + " " + primaryDir_ + " " + standby + listen));
        home_ = "host=" + primary + "," + standby + " port=5432,5432 target_session_attrs=read-write dbname=postgres "
                "user=quelt connect_timeout=2 tcp_user_timeout=1000";
    }

    void TearDown() override {
        // Churning hosts that a failed assertion left running.
        for (const pid_t pid : churners_) {
            ::kill(pid, SIGKILL);
            Wait(pid);
        }
        if (!primaryDir_.empty()) {
            for (const std::string& dir : {primaryDir_, standbyDir_}) {
                Server("kill " + dir + " >/dev/null 2>&1");
                Server("stop " + dir + " >/dev/null 2>&1");
            }
        }
        FleetForkTest::TearDown();
    }

    static bool Server(const std::string& arguments) {
        return Shell(InNamespace("db") + "sh " QUELT_PG_SCRIPT " " + arguments);
    }

    // Starts phase p: its start on the steady clock, which every process shares.
    void StartPhase(int p) const {
        std::ofstream(Flag("phase-tmp")) << Clock::now().time_since_epoch().count();
        fs::rename(Flag("phase-tmp"), Flag("phase" + std::to_string(p)));
    }

    // Waits until every churning host has had all the ticks of phase p.
    void AwaitPhase(int p) const {
        for (int n = 0; n < kChurners; ++n) {
            const std::string done = Flag("done" + std::to_string(p) + "-" + std::to_string(n));
            for (int i = 0; i < 3000 && !fs::exists(done); ++i) std::this_thread::sleep_for(milliseconds(10));
            ASSERT_TRUE(fs::exists(done)) << "host " << n << " is stuck in phase " << p;
        }
    }

    // Whether query on the server in dir answers expected within 10 s.
    bool Answers(const std::string& query, const std::string& dir, const std::string& expected) const {
        for (int i = 0; i < 1000; ++i) {
            if (Sql(query, dir) == expected) return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }

    // Waits until the standby has replayed all the primary has written so far.
    void AwaitStandby() const {
        const std::string written = Sql("SELECT pg_current_wal_lsn()", primaryDir_);
        if (!Answers("SELECT pg_last_wal_replay_lsn() >= '" + written + "'::pg_lsn", standbyDir_, "t")) {
            ADD_FAILURE() << "the standby did not reach " << written;
        }
    }

    // The standby stops receiving: what it has replayed is what a promotion gives.
    void DetachStandby() const {
        Sql("ALTER SYSTEM SET primary_conninfo = ''", standbyDir_);
        Sql("SELECT pg_reload_conf()", standbyDir_);
        if (!Answers("SELECT count(*) FROM pg_stat_wal_receiver", standbyDir_, "0")) {
            ADD_FAILURE() << "the standby goes on receiving";
        }
    }

    // Every commit waits for the standby to hold it.
    void MakeSynchronous() const {
        Sql("ALTER SYSTEM SET synchronous_standby_names = '*'", primaryDir_);
        Sql("SELECT pg_reload_conf()", primaryDir_);
        if (!Answers("SELECT sync_state FROM pg_stat_replication", primaryDir_, "sync")) {
            ADD_FAILURE() << "the standby is not synchronous";
        }
    }

    // In a child: churning host n until told to stop, then what it finds.
    int Churn(int n) const {
        if (Join(n) != VORN_OK) return 1;
        std::mt19937 schedule(kSeed);  // every host draws the same: whose each tick is
        std::vector<std::vector<int>> owners(kPhases);
        for (int p = 0; p < kPhases; ++p) {
            for (int t = 0; t < kPhaseTicks[p]; ++t) owners[p].push_back(static_cast<int>(schedule() % kChurners));
        }
        std::vector<int> next(kPhases, 0);
        HostReport report;
        for (int i = 0; !fs::exists(Flag("stop")); ++i) {
            Publish("c" + std::to_string(n) + "-" + std::to_string(i));
            for (int p = 0; p < kPhases; ++p) {
                Clock::rep since = 0;
                if (next[p] == kPhaseTicks[p] || !(std::ifstream(Flag("phase" + std::to_string(p))) >> since)) continue;
                const Clock::time_point start{Clock::duration(since)};
                for (; next[p] < kPhaseTicks[p] && start + milliseconds(100 * next[p]) <= Clock::now(); ++next[p]) {
                    if (owners[p][next[p]] != n) continue;
                    const uint32_t keys = Info().keyCount;
                    const bool awayBefore = fs::exists(Flag("away"));
                    const uint32_t status = Rotate();
                    const bool away = awayBefore && fs::exists(Flag("away"));
                    if (status == VORN_OK) {
                        if (away) return 3;  // a key made while no server took writes
                        ++report.rotated;
                        Publish("c" + std::to_string(n) + "-p" + std::to_string(p) + "-" + std::to_string(next[p]));
                    } else {
                        if (away && Info().keyCount != keys) return 4;
                        ++report.failed[status];
                    }
                }
                if (next[p] == kPhaseTicks[p]) {
                    testsupport::WriteFileBytes(Flag("done" + std::to_string(p) + "-" + std::to_string(n)), {});
                }
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        Look(&report);
        WriteReport(Flag("churn" + std::to_string(n)), report);
        return 0;
    }

    // Hosts churn against the primary; the primary dies in the middle of a
    // phase of rotations, the standby is promoted, the idle host rotates on
    // it, the churn goes on; after one refresh every text opens everywhere.
    // Asynchronous: the standby stops receiving before that phase, so the
    // promoted row lacks the keys the phase made.
    void Failover(bool synchronous) {
        if (synchronous) MakeSynchronous();
        ASSERT_EQ(InChild([&] { return Join(0) == VORN_OK ? 0 : 1; }), 0);
        for (int n = 0; n < kChurners; ++n) churners_.push_back(Start([&, n] { return Churn(n); }));
        StartPhase(0);
        ASSERT_NO_FATAL_FAILURE(AwaitPhase(0));
        AwaitStandby();
        if (!synchronous) DetachStandby();
        const long replicated = std::stol(
            Sql("SELECT generation FROM quelt_ring_v1 WHERE ring_name = '" + ring_ + "'", standbyDir_));
        // The idle host's cache is the row the standby holds.
        ASSERT_EQ(InChild([&] {
                      if (Join(kIdle) != VORN_OK) return 1;
                      Publish("idle-joined");
                      return 0;
                  }),
                  0);
        StartPhase(1);
        // Killed once most of the phase's rotations are in, while the rest go on.
        long written = replicated;
        for (int i = 0; i < 3000 && written < replicated + kPhaseTicks[1] * 2 / 3; ++i) {
            std::this_thread::sleep_for(milliseconds(10));
            written = std::stol(Row("generation"));
        }
        ASSERT_TRUE(Server("kill " + primaryDir_));
        testsupport::WriteFileBytes(Flag("away"), {});
        std::this_thread::sleep_for(milliseconds(1000));
        std::remove(Flag("away").c_str());
        ASSERT_TRUE(Server("promote " + standbyDir_));
        pg_ = standbyDir_;
        // Read at once, a row from a standby that stopped receiving could be one a host has merged forward already.
        const long promoted = synchronous ? std::stol(Row("generation")) : replicated;
        if (synchronous) {
            EXPECT_GE(promoted, written) << "a synchronous standby holds every commit";
        } else {
            EXPECT_LT(promoted, written) << "the fork this case is about did not happen";
        }
        // The idle host, at the promoted row, rotates past the caches of the others.
        const int idleRotations = 12;
        EXPECT_EQ(InChild([&] {
                      if (Join(kIdle) != VORN_OK) return 1;
                      for (int i = 0; i < idleRotations; ++i) {
                          if (Rotate() != VORN_OK) return 2;
                          Publish("idle-" + std::to_string(i));
                      }
                      return 0;
                  }),
                  0);
        StartPhase(2);
        ASSERT_NO_FATAL_FAILURE(AwaitPhase(1));
        ASSERT_NO_FATAL_FAILURE(AwaitPhase(2));
        std::this_thread::sleep_for(std::chrono::seconds(kRefreshSeconds + 2));
        testsupport::WriteFileBytes(Flag("stop"), {});
        std::vector<HostReport> churned;
        for (int n = 0; n < kChurners; ++n) {
            EXPECT_EQ(Wait(churners_[n]), 0) << "churning host " << n;
            churned.push_back(ReadReport(Flag("churn" + std::to_string(n))));
            churned.back().who = "host " + std::to_string(n);
        }
        churners_.clear();
        const std::vector<HostReport> checked = CheckEveryHost();
        int rotated = 0;
        for (const HostReport& report : churned) rotated += report.rotated;
        std::cout << "[ fork     ] " << (synchronous ? "synchronous" : "asynchronous") << " failover: "
                  << Published().size() << " texts; row at generation " << written << " when the primary died, "
                  << promoted << " promoted, " << Row("generation") << " at the end; " << rotated
                  << " rotations by the churning hosts, " << idleRotations << " by the idle one; refused:"
                  << Failures(churned) << "\n[ fork     ] texts refused by the churning hosts: " << Shown(churned)
                  << "\n[ fork     ] texts refused by each host started again, and by a new one: "
                  << Shown(checked) << std::endl;
        ExpectNoneRefused(churned, "churning");
        ExpectNoneRefused(checked, "started");
    }

    std::vector<pid_t> churners_;
    std::string primaryDir_;
    std::string standbyDir_;
};

TEST_F(FleetFailoverTest, AnAsynchronousFailoverToAStandbyThatLagsLosesNoText) { Failover(false); }

TEST_F(FleetFailoverTest, ASynchronousFailoverLosesNoText) { Failover(true); }

TEST_F(FleetForkTest, ARowPutBackFromAnOlderDumpLosesNoText) {
    // Host n starts, hands out a text, rotates and hands out one under each new key.
    int round = 0;
    const auto host = [&](int n, int rotations) {
        const std::string texts = "r" + std::to_string(round++) + "-h" + std::to_string(n) + "-";
        return InChild([&, n, rotations] {
            if (Join(n) != VORN_OK) return 1;
            Publish(texts + "joined");
            HostReport report;
            for (int i = 0; i < rotations; ++i) {
                const uint32_t status = Rotate();
                if (status != VORN_OK) {
                    ++report.failed[status];
                    continue;
                }
                ++report.rotated;
                Publish(texts + std::to_string(i));
            }
            WriteReport(Flag("went-on" + std::to_string(n)), report);
            return 0;
        });
    };
    ASSERT_EQ(host(0, 1), 0);
    const std::string dump = "decode('" + Row("encode(store, 'hex')") + "', 'hex'), " + Row("generation");
    const std::string dumped = Row("generation");
    for (int n = 1; n < kIdle; ++n) ASSERT_EQ(host(n, 1), 0) << "host " << n;
    const std::string before = Row("generation");
    Sql("UPDATE quelt_ring_v1 SET (store, generation) = (" + dump + ") WHERE ring_name = '" + ring_ + "'");
    ASSERT_EQ(Row("generation"), dumped);
    // A new host takes the row put back and rotates, past some caches but not all.
    const int rotations = 4;
    ASSERT_EQ(host(kIdle, rotations), 0);
    const std::string forked = Row("generation");
    std::vector<HostReport> wentOn;
    for (int n = 0; n < kIdle; ++n) {
        EXPECT_EQ(host(n, 1), 0) << "host " << n;
        wentOn.push_back(ReadReport(Flag("went-on" + std::to_string(n))));
    }
    const std::vector<HostReport> checked = CheckEveryHost();
    std::cout << "[ fork     ] a dump at generation " << dumped << " put back over generation " << before
              << ", a new host rotated it to " << forked << ", the row at " << Row("generation") << " at the end: "
              << Published().size() << " texts; the old hosts' rotations after, refused:" << Failures(wentOn)
              << "\n[ fork     ] texts refused by each host started again, and by a new one: " << Shown(checked)
              << std::endl;
    ExpectNoneRefused(checked, "started");
}

}  // namespace
