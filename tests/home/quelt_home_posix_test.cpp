// quelt on a key ring's home, as an operator runs it on two hosts (two store
// folders) against the fixture's PostgreSQL server: init makes the ring on
// one and joins it on the other, texts and rotations cross between them,
// status shows the home, and home push and pull act only with --yes.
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
    }

    Outcome Quelt(const std::vector<std::string>& args, const std::string& input) const {
        std::string command = Quoted(QUELT_BINARY);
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
    EXPECT_NE(preview.err.find("run 'quelt home pull --yes'"), std::string::npos) << preview.err;
    EXPECT_EQ(Slurp(dir_ + "/b/keystore.qvk"), before);
    EXPECT_EQ(Quelt({"home", "push", "--store", dir_ + "/b", "--yes"}, "").out,
              "nothing to push: the row already holds this ring, generation 2\n");
    EXPECT_EQ(Quelt({"home", "pull", "--store", dir_ + "/b", "--yes"}, "").out,
              "pulled: the cache holds the row's ring, generation 2\n");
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
        if (c.shown == "status 0x1023") EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

}  // namespace
