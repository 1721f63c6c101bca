// What only POSIX systems have: a shell pipeline, mode bits, the XDG
// directories, and a terminal on which encrypt asks for the text without echo.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "quelt_fixture.h"

namespace quelt::test {
namespace {

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

unsigned Mode(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST_F(QueltTest, ShellPipelineRoundTripPrintsExactlyTheText) {
    std::string script = "printf secret | \"$Q\" encrypt --store \"$D\" | \"$Q\" decrypt --store \"$D\"";
    RunResult r = RunProgram("/bin/sh", {"-c", script}, "",
                             Environment({std::string("Q=") + QueltBinary(), "D=" + store_}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "secret\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(QueltTest, MissingStoreDirectoryIsCreatedOwnerOnly) {
    std::string deep = root_ + "/not/yet/there";
    RunResult r = RunProgram(QueltBinary(), {"encrypt", "--store", deep}, "secret", Environment());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& dir : {root_ + "/not", root_ + "/not/yet", deep}) EXPECT_EQ(Mode(dir), 0700u) << dir;
    EXPECT_EQ(Mode(deep + "/keystore.qvk"), 0600u);
    EXPECT_EQ(Mode(deep + "/keystore.qvk.bak"), 0600u);
}

TEST_F(QueltTest, DefaultPlacesFollowXdgAndHome) {
    const std::string data = root_ + "/data/quelthaven/keystore.qvk";
    const std::string home = root_ + "/home/.local/share/quelthaven/keystore.qvk";

    ASSERT_EQ(Quelt({"status"}, "", false).exitCode, 0);
    EXPECT_TRUE(Exists(data));
    EXPECT_TRUE(Exists(data + ".bak"));
    EXPECT_EQ(Mode(root_ + "/data/quelthaven"), 0700u);
    EXPECT_NE(ReadFile(root_ + "/state/quelthaven/quelt.log").find("keyStorePath=" + data), std::string::npos);

    // Relative XDG paths are ignored, as the base-directory rules ask.
    ASSERT_EQ(Quelt({"status"}, "", false, {"XDG_DATA_HOME", "XDG_STATE_HOME=relative"}).exitCode, 0);
    EXPECT_TRUE(Exists(home));
    EXPECT_TRUE(Exists(root_ + "/home/.local/state/quelthaven/quelt.log"));
}

// Reads the terminal's master side until want appears, it closes, or time runs out.
bool ReadUntil(int master, std::string* seen, const std::string& want, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (want.empty() || seen->find(want) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return want.empty();  // EIO: the other side has closed
        seen->append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

TEST_F(QueltTest, EncryptOnATerminalPromptsWithoutEcho) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
    int out[2];
    ASSERT_EQ(pipe(out), 0);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv{QueltBinary(), "encrypt", "--store", store_};
    std::vector<std::string> env = Environment();
    std::vector<char*> argp, envp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(slave);
    close(out[1]);

    std::string screen;
    EXPECT_TRUE(ReadUntil(master, &screen, "(not shown): ", 10000)) << screen;
    const char typed[] = "typed-secret\n";
    EXPECT_EQ(write(master, typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
    ReadUntil(master, &screen, "", 10000);

    std::string result;
    char buffer[2048];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);

    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    EXPECT_EQ(screen.find("typed-secret"), std::string::npos) << "the typed text was echoed: " << screen;
    RunResult decrypted = Quelt({"decrypt"}, result);
    EXPECT_EQ(decrypted.out, "typed-secret\n") << decrypted.err;
}

}  // namespace
}  // namespace quelt::test
