// quelt on a key ring's home, as an operator runs it on two hosts (two store
// folders) against the fixture's PostgreSQL server: init makes the ring on
// one and joins it on the other, texts and rotations cross between them,
// status shows the home, and home push and pull act only with --yes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_posix.h"

#include "temp_dir.h"

namespace {

const std::string kPgDir = QUELT_PG_DIR;

std::string Home() { return "host=" + kPgDir + "/sock dbname=postgres user=quelt"; }

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

std::string Slurp(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class QueltHome : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::MakeTempDir("quelt-home");
        keyFile_ = dir_ + "/custody.key";
        std::system(("head -c 32 /dev/urandom > " + Quoted(keyFile_) + " && chmod 600 " + Quoted(keyFile_)).c_str());
        ring_ = "quelt-" + std::to_string(::getpid());
        // quelt's log and notes go to the test's folder, not the user's.
        ::setenv("XDG_STATE_HOME", (dir_ + "/state").c_str(), 1);
    }

    // under: words the command runs under, such as a limit.
    Outcome Quelt(const std::vector<std::string>& args, const std::string& input, const std::string& under = "") const {
        std::string command = under + Quoted(QUELT_BINARY);
        for (const std::string& arg : args) command += " " + Quoted(arg);
        const std::string in = dir_ + "/in", out = dir_ + "/out", err = dir_ + "/err";
        std::ofstream(in) << input;
        command += " <" + Quoted(in) + " >" + Quoted(out) + " 2>" + Quoted(err);
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
    }

    std::vector<std::string> Init(const std::string& host) const {
        return {"init", "--store", dir_ + "/" + host, "--wrap", "file:" + keyFile_, "--home", Home(), "--ring", ring_};
    }

    std::string dir_, keyFile_, ring_;
};

TEST_F(QueltHome, TwoHostsShareOneRingThroughTheirHome) {
    const Outcome made = Quelt(Init("a"), "");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NE(made.out.find("home:         host=" + kPgDir + "/sock dbname=postgres user=quelt, ring " + ring_ +
                            ", generation 1\n"),
              std::string::npos)
        << made.out;
    const Outcome joined = Quelt(Init("b"), "");
    ASSERT_EQ(joined.exitCode, 0) << joined.err;
    EXPECT_EQ(joined.err, "quelt init: made a new key store at " + dir_ + "/b\n")
        << "a notice of the server reached standard error";

    const Outcome text = Quelt({"encrypt", "--store", dir_ + "/a"}, "from a\n");
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(Quelt({"decrypt", "--store", dir_ + "/b"}, text.out).out, "from a\n");
    ASSERT_EQ(Quelt({"rotate", "--store", dir_ + "/a"}, "").exitCode, 0);
    const Outcome rotated = Quelt({"encrypt", "--store", dir_ + "/a"}, "under the new key\n");
    EXPECT_EQ(Quelt({"decrypt", "--store", dir_ + "/b"}, rotated.out).out, "under the new key\n");

    const Outcome status = Quelt({"status", "--store", dir_ + "/b"}, "");
    EXPECT_NE(status.out.find("\nhome:         host=" + kPgDir + "/sock dbname=postgres user=quelt, ring " + ring_),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("\nhome row:     generation 2, read "), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("; cache generation 2\n"), std::string::npos) << status.out;
    EXPECT_NE(Quelt({"status", "--store", dir_ + "/b", "--json"}, "").out.find("\"ring\":\"" + ring_ + "\""),
              std::string::npos);

    // Without --yes nothing is replaced; with it, each does what it says.
    const std::string before = Slurp(dir_ + "/b/keystore.qvk");
    const Outcome preview = Quelt({"home", "pull", "--store", dir_ + "/b"}, "");
    EXPECT_EQ(preview.exitCode, 0);
    // The hint runs on the store it was shown for.
    EXPECT_EQ(preview.err, "quelt home: nothing was done: run 'quelt home pull --store " + dir_ + "/b --yes' to "
                           "replace the cache\n");
    EXPECT_EQ(Slurp(dir_ + "/b/keystore.qvk"), before);
    EXPECT_EQ(Quelt({"home", "push", "--store", dir_ + "/b", "--yes"}, "").out,
              "nothing to push: the row already holds this ring, generation 2\n");
    EXPECT_EQ(Quelt({"home", "pull", "--store", dir_ + "/b", "--yes"}, "").out,
              "pulled: the cache holds the row's ring, generation 2\n");
}

// A second host names the ring with its own options, a third spells the
// server as a URI: one ring. A host moved to another address of the server
// goes on there; status shows where the home is now and the ring's id; a
// move to a database the server lacks says so and moves nothing.
TEST_F(QueltHome, HostsOfOneRingSpellItTheirWayAndMoveWithoutBeingMadeAgain) {
    ASSERT_EQ(Quelt(Init("a"), "").exitCode, 0);
    const std::string uri = "postgresql:///postgres?host=" + kPgDir + "/sock&user=quelt";
    const Outcome b = Quelt({"init", "--store", dir_ + "/b", "--wrap", "file:" + keyFile_, "--home", Home(), "--ring",
                             ring_ + ";refresh=5"}, "");
    ASSERT_EQ(b.exitCode, 0) << b.err;
    const Outcome c = Quelt({"init", "--store", dir_ + "/c", "--wrap", "file:" + keyFile_, "--home", uri, "--ring",
                             ring_ + ";refresh=30"}, "");
    ASSERT_EQ(c.exitCode, 0) << c.err;
    const Outcome text = Quelt({"encrypt", "--store", dir_ + "/a"}, "from a\n");
    EXPECT_EQ(Quelt({"decrypt", "--store", dir_ + "/c"}, text.out).out, "from a\n");

    const std::string alias = dir_ + "/alias";
    ASSERT_EQ(::symlink((kPgDir + "/sock").c_str(), alias.c_str()), 0);
    const std::string moved = "host=" + alias + " dbname=postgres user=quelt";
    const std::vector<std::string> move = {"home", "move", "--store", dir_ + "/b", "--home", moved, "--ring", ring_};
    const Outcome preview = Quelt(move, "");
    EXPECT_EQ(preview.exitCode, 0) << preview.err;
    EXPECT_NE(preview.err.find("nothing was done"), std::string::npos) << preview.err;
    std::vector<std::string> moveYes = move;
    moveYes.push_back("--yes");
    const Outcome done = Quelt(moveYes, "");
    ASSERT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(done.out, "moved: ring " + ring_ + " at host=" + alias + " dbname=postgres user=quelt, generation 1\n");
    ASSERT_EQ(Quelt({"rotate", "--store", dir_ + "/b"}, "").exitCode, 0);
    const Outcome rotated = Quelt({"encrypt", "--store", dir_ + "/b"}, "under key 2\n");
    EXPECT_EQ(Quelt({"decrypt", "--store", dir_ + "/a"}, rotated.out).out, "under key 2\n");

    const Outcome statusA = Quelt({"status", "--store", dir_ + "/a"}, "");
    const Outcome statusB = Quelt({"status", "--store", dir_ + "/b"}, "");
    EXPECT_NE(statusB.out.find("\nhome:         host=" + alias + " dbname=postgres user=quelt, ring " + ring_ + "\n"),
              std::string::npos)
        << statusB.out;
    const std::string::size_type at = statusA.out.find("\nring id:      ");
    ASSERT_NE(at, std::string::npos) << statusA.out;
    const std::string idLine = statusA.out.substr(at, statusA.out.find('\n', at + 1) - at);
    EXPECT_EQ(idLine.size(), std::string("\nring id:      ").size() + 32) << idLine;
    EXPECT_NE(statusB.out.find(idLine + "\n"), std::string::npos) << statusB.out;
    EXPECT_NE(Quelt({"status", "--store", dir_ + "/c", "--json"}, "").out.find("\"refresh_seconds\":30"),
              std::string::npos);

    const std::string wrongDb = "host=" + kPgDir + "/sock dbname=quelt_nosuch user=quelt";
    const Outcome refused =
        Quelt({"home", "move", "--store", dir_ + "/a", "--home", wrongDb, "--ring", ring_, "--yes"}, "");
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_NE(refused.err.find("status 0x1041"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("database the server does not have"), std::string::npos) << refused.err;
    EXPECT_NE(Quelt({"status", "--store", dir_ + "/a"}, "").out.find("\nhome:         " + Home().substr(0, 5)),
              std::string::npos);
    EXPECT_EQ(Quelt({"status", "--store", dir_ + "/a"}, "").out.find("quelt_nosuch"), std::string::npos)
        << "the files took a home that never answered";
    const Outcome other = Quelt({"home", "move", "--store", dir_ + "/a", "--home", moved, "--ring", "another"}, "");
    EXPECT_EQ(other.exitCode, 3);
    EXPECT_NE(other.err.find("holds ring " + ring_ + ", not another"), std::string::npos) << other.err;
}

void Server(const char* action) {
    const std::string command = std::string("sh ") + QUELT_PG_SCRIPT + " " + action + " " + kPgDir;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Each quelt command is a process of its own: a status while the home is
// away shows when an earlier command read the row, not "never read".
TEST_F(QueltHome, StatusWhileTheHomeIsAwayShowsTheLastRead) {
    ASSERT_EQ(Quelt(Init("a"), "").exitCode, 0);
    const std::vector<std::string> status = {"status", "--store", dir_ + "/a"};
    const Outcome read = Quelt(status, "");
    ASSERT_EQ(read.exitCode, 0) << read.err;
    const std::string::size_type at = read.out.find("\nhome row:     generation 1, read ");
    ASSERT_NE(at, std::string::npos) << read.out;
    const std::string when = read.out.substr(at + 1, read.out.find(';', at) - at - 1);

    Server("down");
    const Outcome away = Quelt(status, "");
    const Outcome json = Quelt({"status", "--store", dir_ + "/a", "--json"}, "");
    Server("up");
    EXPECT_EQ(away.exitCode, 0) << away.err;
    EXPECT_NE(away.out.find("\n" + when + " by an earlier command; last look: status 0x"), std::string::npos)
        << away.out;
    EXPECT_EQ(away.out.find("never read"), std::string::npos) << away.out;
    EXPECT_NE(json.out.find("\"row_read_earlier\":true"), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("\"row_read\":null"), std::string::npos) << json.out;
}

// A home text that lists two servers, as one with a standby does: the first
// is down, libpq goes on to the second, which takes writes. Status and the
// log name both; a text that names its servers by address alone shows them.
TEST_F(QueltHome, AHomeOfTwoServersIsReachedThroughTheOneThatTakesWrites) {
    const std::string dead = std::to_string(homesupport::FreeLoopbackPort());
    const std::string shown = "host=127.0.0.1," + kPgDir + "/sock port=" + dead + ",5432 dbname=postgres user=quelt";
    const std::string home = shown + " target_session_attrs=read-write";
    const Outcome made = Quelt({"init", "--store", dir_ + "/a", "--wrap", "file:" + keyFile_, "--home", home, "--ring",
                                ring_}, "");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NE(made.out.find("home:         " + shown + ", ring " + ring_ + ", generation 1\n"), std::string::npos)
        << made.out;
    ASSERT_EQ(Quelt(Init("b"), "").exitCode, 0);
    ASSERT_EQ(Quelt({"rotate", "--store", dir_ + "/a"}, "").exitCode, 0);
    const Outcome text = Quelt({"encrypt", "--store", dir_ + "/a"}, "under key 2\n");
    EXPECT_EQ(Quelt({"decrypt", "--store", dir_ + "/b"}, text.out).out, "under key 2\n");
    const Outcome status = Quelt({"status", "--store", dir_ + "/a"}, "");
    EXPECT_NE(status.out.find("\nhome:         " + shown + ", ring " + ring_ + "\n"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\nhome row:     generation 2, read "), std::string::npos) << status.out;

    const std::string byAddress =
        "hostaddr=127.0.0.1,127.0.0.1 port=" + dead + "," + dead + " dbname=postgres user=quelt";
    const Outcome away = Quelt({"init", "--store", dir_ + "/c", "--wrap", "file:" + keyFile_, "--home", byAddress,
                                "--ring", ring_}, "");
    EXPECT_EQ(away.exitCode, 3) << away.err;
    EXPECT_NE(Slurp(dir_ + "/state/quelthaven/quelt.log").find("key ring home " + byAddress + ": cannot connect"),
              std::string::npos);
}

// A statement to the fixture's server as its superuser, over its socket.
void Psql(const std::string& statement) {
    const std::string command = "/usr/lib/postgresql/15/bin/psql -X -q -h " + Quoted(kPgDir + "/sock") +
                                " -U quelt -d postgres -c " + Quoted(statement) + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The server waits at each commit for a synchronous standby that never
// comes, as with the only one away; no statement_timeout ends that wait. A
// rotation gets its commit's wait cancelled once the home's statement bound
// (2 s here) has passed, and the commit, made on the primary, stands.
TEST_F(QueltHome, ARotationWhoseCommitWaitsForAnAbsentStandbyEndsWithinTheStatementBound) {
    const std::vector<std::string> init = {"init", "--store", dir_ + "/a", "--wrap", "file:" + keyFile_, "--home",
                                           Home() + " options='-c statement_timeout=2s'", "--ring", ring_};
    ASSERT_EQ(Quelt(init, "").exitCode, 0);
    Psql("ALTER SYSTEM SET synchronous_standby_names = 'absent'");
    Psql("SELECT pg_reload_conf()");
    struct Reset {
        ~Reset() {
            Psql("ALTER SYSTEM RESET synchronous_standby_names");
            Psql("SELECT pg_reload_conf()");
        }
    } reset;
    const Outcome rotated = Quelt({"rotate", "--store", dir_ + "/a"}, "", "timeout 15 ");
    EXPECT_EQ(rotated.exitCode, 0) << "124: still waiting after 15 s; " << rotated.err;
    EXPECT_EQ(rotated.out, "active key: 2\n");
    EXPECT_NE(Slurp(dir_ + "/state/quelthaven/quelt.log").find("its wait is cancelled"), std::string::npos);
}

// A first init with a new key whose store cannot be written (files may not
// grow past 100 bytes, as on a full disk; the 32-byte key still fits): the
// key it made goes, and so must the row sealed under it, or every later init
// finds a row that nothing opens.
TEST_F(QueltHome, AFailedFirstInitWithANewKeyLeavesNoRowThatNothingOpens) {
    const std::string key = dir_ + "/new.key";
    std::vector<std::string> init = {"init", "--store", dir_ + "/full", "--wrap", "file:" + key, "--new-key",
                                     "--home", Home(), "--ring", ring_};
    const Outcome full = Quelt(init, "", "trap '' XFSZ; exec prlimit --fsize=100 ");
    EXPECT_NE(full.exitCode, 0) << full.err;
    EXPECT_FALSE(std::ifstream(key).good()) << "the key of a failed init is kept";
    const Outcome again = Quelt(init, "");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("ring " + ring_ + ", generation 1"), std::string::npos) << again.out;
}

TEST_F(QueltHome, AHomeIsRefusedWithAPasswordWithoutCustodyOrWithoutItsRing) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string shown;
    } cases[] = {
        {{"init", "--store", dir_ + "/p", "--wrap", "file:" + keyFile_, "--home", Home() + " password=secret",
          "--ring", ring_},
         2, "status 0x1023"},
        {{"init", "--store", dir_ + "/s", "--wrap", "file:" + keyFile_, "--home", Home() + " sslpassword=secret",
          "--ring", ring_},
         2, "status 0x1023"},
        {{"init", "--store", dir_ + "/u", "--wrap", "file:" + keyFile_, "--home",
          "postgresql:///postgres?host=" + kPgDir + "/sock&sslpassword=secret", "--ring", ring_},
         2, "status 0x1023"},
        {{"init", "--store", dir_ + "/n", "--home", Home(), "--ring", ring_}, 3, "status 0x1024"},
        {{"init", "--store", dir_ + "/r", "--wrap", "file:" + keyFile_, "--ring", ring_}, 2, "--home and --ring go together"},
        {{"home", "push", "--store", dir_ + "/none"}, 3, "no key store at"},
    };
    for (const auto& c : cases) {
        const Outcome r = Quelt(c.args, "");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("secret"), std::string::npos) << "the password was shown: " << r.err;
        // The refusal is one line, as for any other status.
        if (c.shown == "status 0x1023") {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

}  // namespace
