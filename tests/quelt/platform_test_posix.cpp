// What only POSIX systems have: a shell pipeline, mode bits (a key file that
// others may read), the XDG directories, a terminal on which encrypt asks for
// the text without echo; and no DPAPI.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "key_file_spoils.h"
#include "quelt_fixture.h"
#include "spawn_program_posix.h"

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
    EXPECT_EQ(r.err, MadeStoreLine("encrypt") + "\n");
}

TEST_F(QueltTest, MissingStoreDirectoryIsCreatedOwnerOnly) {
    std::string deep = root_ + "/not/yet/there";
    RunResult r = RunProgram(QueltBinary(), {"encrypt", "--store", deep}, "secret", Environment());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& dir : {root_ + "/not", root_ + "/not/yet", deep}) EXPECT_EQ(Mode(dir), 0700u) << dir;
    EXPECT_EQ(Mode(deep + "/keystore.qvk"), 0600u);
    EXPECT_EQ(Mode(deep + "/keystore.qvk.bak"), 0600u);
}

// The result file replaces what was there, with rights of its own.
TEST_F(QueltTest, OutFileIsReadableByItsOwnerOnly) {
    const std::string out = root_ + "/result.b64";
    WriteFile(out, "old\n");
    ASSERT_EQ(chmod(out.c_str(), 0644), 0);
    RunResult r = Quelt({"encrypt", "-o", out}, "secret");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Mode(out), 0600u);
    EXPECT_EQ(Quelt({"decrypt", "-i", out}).out, "secret\n");
}

// A pipe or a device that -i names is read as standard input is: its one
// trailing newline is not part of the text. Only a file is taken byte for byte.
TEST_F(QueltTest, APipeNamedByInIsReadAsStandardInput) {
    RunResult piped = Quelt({"encrypt", "-i", "/dev/stdin"}, "through a pipe\n");
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(Quelt({"decrypt"}, piped.out).out, "through a pipe\n");
    RunResult nothing = Quelt({"encrypt", "-i", "/dev/null"});
    EXPECT_EQ(nothing.exitCode, 6) << nothing.err;
}

// The preview's line is a command a shell runs as it is, quoting and all.
TEST_F(QueltTest, ThePreviewsCommandLineDropsTheKeyWhenAShellRunsIt) {
    const std::string store = root_ + "/my 'vault";
    ASSERT_EQ(RunProgram(QueltBinary(), {"--store", store, "init"}, "", Environment()).exitCode, 0);
    ASSERT_EQ(RunProgram(QueltBinary(), {"--store", store, "rotate"}, "", Environment()).exitCode, 0);
    RunResult shown = RunProgram(QueltBinary(), {"--store", store, "drop", "--key", "1"}, "", Environment());
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    const std::string hint = "quelt drop: nothing was dropped: to drop this key, run: ";
    ASSERT_EQ(shown.err.rfind(hint, 0), 0u) << shown.err;
    const std::string line = shown.err.substr(hint.size(), shown.err.size() - hint.size() - 1);
    EXPECT_EQ(line, "quelt --store '" + root_ + "/my '\\''vault' drop --key 1 --yes");

    const std::string binary = QueltBinary();
    RunResult dropped = RunProgram("/bin/sh", {"-c", line}, "",
                                   Environment({"PATH=" + binary.substr(0, binary.rfind('/')) + ":/usr/bin:/bin"}));
    ASSERT_EQ(dropped.exitCode, 0) << dropped.err;
    EXPECT_EQ(dropped.out.rfind("dropped key 1: ", 0), 0u) << dropped.out;
}

// decrypt and status only read: a store the user may read but not write
// serves them, and stays as it was. Root writes past mode bits, so for root
// the folder becomes a read-only mount in a namespace of its own.
TEST_F(QueltTest, DecryptAndStatusWorkOnAStoreThatCannotBeWritten) {
    const std::string base64 = Encrypt("readable");
    ASSERT_FALSE(base64.empty());
    const std::string primary = ReadFile(PrimaryPath());
    const std::string both = "printf %s \"$B\" | \"$Q\" decrypt --store \"$D\" && \"$Q\" status --store \"$D\"";
    const bool root = geteuid() == 0;
    const std::string script =
        root ? "exec unshare --mount /bin/sh -c 'mount --bind \"$D\" \"$D\" && "
               "mount -o remount,bind,ro \"$D\" \"$D\" || exit 97; eval \"$R\"'"
             : "eval \"$R\"";
    if (!root) {
        ASSERT_EQ(chmod(store_.c_str(), 0500), 0);
    }
    RunResult r = RunProgram("/bin/sh", {"-c", script}, "",
                             Environment({std::string("Q=") + QueltBinary(), "D=" + store_, "B=" + base64, "R=" + both}));
    if (!root) chmod(store_.c_str(), 0700);
    if (r.exitCode == 97) {
        GTEST_SKIP() << "no read-only mount here: " << r.err;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("readable\nkey store:    " + PrimaryPath() + "\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(PrimaryPath()), primary);
}

// A store in a folder this user may not look into is there all the same:
// status and decrypt get the refusal that encrypt gets, not "no key store".
// Root looks past mode bits, so for root the folder becomes nobody's, and the
// commands run without the capabilities that look past them.
TEST_F(QueltTest, AStoreFolderClosedToTheUserIsRefusedAsEncryptRefusesIt) {
    const std::string base64 = Encrypt("kept");
    const bool root = geteuid() == 0;
    ASSERT_EQ(root ? chown(store_.c_str(), 65534, 65534) : chmod(store_.c_str(), 0), 0);
    auto lastLine = [&](const std::string& command, const std::string& input) {
        const std::string run = "\"$Q\" " + command + " --store \"$D\" --log /dev/null 2>&1 >/dev/null | tail -n 1";
        const std::string script =
            root ? "printf %s \"$I\" | setpriv --bounding-set=-dac_override,-dac_read_search /bin/sh -c '" + run + "'"
                 : "printf %s \"$I\" | " + run;
        return RunProgram("/bin/sh", {"-c", script}, "",
                          Environment({std::string("Q=") + QueltBinary(), "D=" + store_, "I=" + input}))
            .out;
    };
    const std::string encrypt = lastLine("encrypt", "text");
    const std::string status = lastLine("status", "");
    const std::string decrypt = lastLine("decrypt", base64);
    root ? chown(store_.c_str(), 0, 0) : chmod(store_.c_str(), 0700);
    const std::string refused = ": key store " + PrimaryPath() + " could not be opened: status 0x1009: ";
    EXPECT_EQ(encrypt.rfind("quelt encrypt" + refused, 0), 0u) << encrypt;
    EXPECT_EQ(status, "quelt status" + encrypt.substr(std::string("quelt encrypt").size()));
    EXPECT_EQ(decrypt, "quelt decrypt" + encrypt.substr(std::string("quelt encrypt").size()));
}

TEST_F(QueltTest, DefaultPlacesFollowXdgAndHome) {
    const std::string data = root_ + "/data/quelthaven/keystore.qvk";
    const std::string home = root_ + "/home/.local/share/quelthaven/keystore.qvk";

    ASSERT_EQ(Quelt({"init"}, "", false).exitCode, 0);
    EXPECT_TRUE(Exists(data));
    EXPECT_TRUE(Exists(data + ".bak"));
    EXPECT_EQ(Mode(root_ + "/data/quelthaven"), 0700u);
    EXPECT_NE(ReadFile(root_ + "/state/quelthaven/quelt.log").find("keyStorePath=" + data), std::string::npos);

    // Relative XDG paths are ignored, as the base-directory rules ask.
    ASSERT_EQ(Quelt({"init"}, "", false, {"XDG_DATA_HOME", "XDG_STATE_HOME=relative"}).exitCode, 0);
    EXPECT_TRUE(Exists(home));
    EXPECT_TRUE(Exists(root_ + "/home/.local/state/quelthaven/quelt.log"));
}

// The store keeps the key file's path; a relative one would open only from
// the directory where init ran.
TEST_F(QueltTest, InitKeepsARelativeKeyFilePathAsAnAbsoluteOne) {
    WriteOwnerOnlyFile(root_ + "/custody.key", std::string(32, 'k'));
    RunResult r = RunProgram("/bin/sh", {"-c", "cd \"$R\" && \"$Q\" init --store \"$D\" --wrap file:custody.key"}, "",
                             Environment({std::string("Q=") + QueltBinary(), "R=" + root_, "D=" + store_}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("custody:      file:" + root_ + "/custody.key\n"), std::string::npos) << r.out;
    EXPECT_EQ(Quelt({"decrypt"}, Encrypt("from elsewhere")).out, "from elsewhere\n");
}

TEST_F(QueltTest, InitRefusesAKeyFileThatOthersMayReadAndMakesNoStore) {
    const std::string keyFile = root_ + "/custody.key";
    WriteOwnerOnlyFile(keyFile, std::string(32, 'k'));
    ASSERT_EQ(chmod(keyFile.c_str(), 0640), 0);
    RunResult r = Quelt({"init", "--wrap", "file:" + keyFile});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(IsOneLine(r.err)) << r.err;
    EXPECT_NE(r.err.find("status 0x1018"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(PrimaryPath()));
    EXPECT_FALSE(Exists(BackupPath()));
}

TEST_F(QueltTest, DpapiCustodyIsRefusedHereAndMakesNoStore) {
    RunResult r = Quelt({"init", "--wrap", "dpapi:"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("status 0x1013"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(PrimaryPath()));
    EXPECT_FALSE(Exists(BackupPath()));
}

// quelt encrypt with standard input and standard error on a pseudo-terminal
// and standard output on a pipe, as in `quelt encrypt > file`. The child has
// a process group of its own, as a shell's job has: in an orphaned group the
// system would discard the stop signals.
class TerminalSession {
public:
    TerminalSession(const std::string& program, const std::vector<std::string>& args,
                    std::vector<std::string> environment) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0 || pipe(out_) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, slave_, 0);
        posix_spawn_file_actions_adddup2(&actions, out_[1], 1);
        posix_spawn_file_actions_adddup2(&actions, slave_, 2);
        posix_spawn_file_actions_addclose(&actions, master_);
        posix_spawn_file_actions_addclose(&actions, out_[0]);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_ = SpawnProgram(program, args, std::move(environment), &actions, &attributes);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(out_[1]);
    }

    // A test that failed half-way may leave the child waiting for input or stopped.
    ~TerminalSession() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        for (int fd : {master_, slave_, out_[0]})
            if (fd >= 0) close(fd);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int slave() const { return slave_; }
    const std::string& screen() const { return screen_; }

    // Reads the terminal until want appears at or after from (or, for an empty
    // want, until it is closed).
    bool ReadScreenUntil(const std::string& want, std::size_t from = 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (want.empty() || screen_.find(want, from) == std::string::npos) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[256];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) return want.empty();  // EIO: no process holds the terminal any more
            screen_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    void Type(const std::string& keys) { EXPECT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

    // Closes this side's copy of the terminal, so that its end can be seen.
    void ReleaseSlave() {
        close(slave_);
        slave_ = -1;
    }

    std::string ReadOutput() {
        std::string result;
        char buffer[2048];
        for (ssize_t n; (n = read(out_[0], buffer, sizeof buffer)) > 0;)
            result.append(buffer, static_cast<std::size_t>(n));
        return result;
    }

    // True once the child has stopped, false if it has not within a few seconds.
    bool WaitUntilStopped() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            int status = 0;
            pid_t changed = waitpid(pid_, &status, WUNTRACED | WNOHANG);
            if (changed == pid_) return WIFSTOPPED(status);
            if (changed < 0 || std::chrono::steady_clock::now() > deadline) return false;
            usleep(2000);
        }
    }

    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    int master_ = -1, slave_ = -1, out_[2] = {-1, -1};
    pid_t pid_ = -1;
    std::string screen_;
};

// What is typed at each prompt, each prompt waited for before its keys.
struct TerminalCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> prompts;  // the prompt's end, then the keys typed at it
    int exitCode;
    std::string message;  // on the terminal after the prompts; empty: none but the prompts
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class TerminalPrompts : public QueltTest, public ::testing::WithParamInterface<TerminalCase> {};

const char* const kFirst = "Text to encrypt (not shown): ";
const char* const kAgain = "The same text again (not shown): ";
const char* const kBase64Prompt = "Base64 text to decrypt: ";
const char* const kCancelled = ": cancelled: the input ended at the prompt, so nothing was done";

// The text is asked for twice (once with --once) and never echoed; the
// input's end at either prompt cancels at once, even after part of a text
// (a single Ctrl-D), and so does a second text that differs: nothing is
// encrypted and no store is made.
TEST_P(TerminalPrompts, AnswerAtThePrompts) {
    const TerminalCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--store", store_});
    TerminalSession terminal(QueltBinary(), args, Environment());
    ASSERT_TRUE(terminal.started());
    terminal.ReleaseSlave();
    std::size_t from = 0;
    for (const auto& [prompt, keys] : c.prompts) {
        ASSERT_TRUE(terminal.ReadScreenUntil(prompt, from)) << terminal.screen();
        from = terminal.screen().find(prompt, from) + 1;
        terminal.Type(keys);
    }
    if (!c.message.empty()) {
        ASSERT_TRUE(terminal.ReadScreenUntil(c.message, from)) << "still waiting: " << terminal.screen();
    }
    terminal.ReadScreenUntil("");
    const std::string result = terminal.ReadOutput();
    const int status = terminal.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << terminal.screen();
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << terminal.screen();
    EXPECT_EQ(terminal.screen().find("typed-secret"), std::string::npos) << "echoed: " << terminal.screen();
    if (c.exitCode != 0) {
        EXPECT_EQ(result, "");
        EXPECT_FALSE(Exists(PrimaryPath())) << "a refused text made a store";
        return;
    }
    EXPECT_EQ(terminal.screen().find(kAgain) != std::string::npos, c.prompts.size() == 2) << terminal.screen();
    RunResult decrypted = Quelt({"decrypt"}, result);
    EXPECT_EQ(decrypted.out, "typed-secret\n") << decrypted.err;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalPrompts,
    ::testing::Values(
        TerminalCase{"TypedTwice", {"encrypt"}, {{kFirst, "typed-secret\n"}, {kAgain, "typed-secret\n"}}, 0, ""},
        TerminalCase{"OnceAsksOnce", {"encrypt", "--once"}, {{kFirst, "typed-secret\n"}}, 0, ""},
        TerminalCase{"TwoBareEnters", {"encrypt"}, {{kFirst, "\n"}, {kAgain, "\n"}}, 6,
                     "quelt encrypt: the text is empty, so nothing was encrypted: give --empty to encrypt an empty "
                     "text"},
        TerminalCase{"EndAtAnEmptyPrompt", {"encrypt"}, {{kFirst, "\x04"}}, 1, std::string("encrypt") + kCancelled},
        TerminalCase{"OneEndAfterPartOfAText", {"encrypt"}, {{kFirst, "typed-secret\x04"}}, 1,
                     std::string("encrypt") + kCancelled},
        TerminalCase{"EndAtTheSecondPrompt", {"encrypt"}, {{kFirst, "typed-secret\n"}, {kAgain, "\x04"}}, 1,
                     std::string("encrypt") + kCancelled},
        TerminalCase{"EndAfterPartAtTheSecond", {"encrypt"}, {{kFirst, "typed-secret\n"}, {kAgain, "typed\x04"}},
                     1, std::string("encrypt") + kCancelled},
        TerminalCase{"SecondTextDiffers",
                     {"encrypt"},
                     {{kFirst, "typed-secret\n"}, {kAgain, "typed-secreT\n"}},
                     1,
                     "quelt encrypt: the two texts typed differ, so nothing was done"},
        TerminalCase{"DecryptEndAfterPart", {"decrypt"}, {{kBase64Prompt, "QUJD\x04"}}, 1,
                     std::string("decrypt") + kCancelled}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueltTest, InterruptedPromptGivesTheTerminalItsEchoBack) {
    TerminalSession terminal(QueltBinary(), {"encrypt", "--store", store_}, Environment());
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.ReadScreenUntil("(not shown): ")) << terminal.screen();
    termios during{};
    ASSERT_EQ(tcgetattr(terminal.slave(), &during), 0);
    EXPECT_EQ(during.c_lflag & ECHO, 0u) << "echo is on while the text is typed";

    kill(terminal.pid(), SIGINT);
    int status = terminal.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    termios after{};
    ASSERT_EQ(tcgetattr(terminal.slave(), &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u) << "the terminal was left without echo";
    EXPECT_EQ(terminal.ReadOutput(), "");
}

// Ctrl-Z and fg: stopped, the terminal has its echo (the shell needs it);
// continued, echo is off again before the prompt is shown once more. The line
// half-typed before the stop is dropped, never left for the shell.
TEST_F(QueltTest, StoppedPromptGivesTheEchoBackAndTakesItAgainOnContinue) {
    const std::string prompt = "Text to encrypt (not shown): ";
    TerminalSession terminal(QueltBinary(), {"encrypt", "--once", "--store", store_}, Environment());
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.ReadScreenUntil(prompt)) << terminal.screen();
    // A part of a line waits in the terminal until Enter.
    terminal.Type("SEC");

    kill(terminal.pid(), SIGTSTP);
    ASSERT_TRUE(terminal.WaitUntilStopped()) << terminal.screen();
    termios stopped{};
    ASSERT_EQ(tcgetattr(terminal.slave(), &stopped), 0);
    EXPECT_NE(stopped.c_lflag & ECHO, 0u) << "the stopped process left the terminal without echo";
    // A newline ends whatever line is pending, so that the count of bytes to read shows it.
    terminal.Type("\n");
    pollfd readable{terminal.slave(), POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 5000), 1);
    int pending = -1;
    ASSERT_EQ(ioctl(terminal.slave(), FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 1) << "the half-typed text was left for the shell";

    const std::size_t resumedAt = terminal.screen().size();
    kill(terminal.pid(), SIGCONT);
    EXPECT_TRUE(terminal.ReadScreenUntil(prompt, resumedAt)) << "no prompt after continuing: " << terminal.screen();
    termios continued{};
    ASSERT_EQ(tcgetattr(terminal.slave(), &continued), 0);
    EXPECT_EQ(continued.c_lflag & ECHO, 0u) << "echo is on after continuing";

    terminal.Type("RETVISIBLE\n");
    terminal.ReleaseSlave();
    terminal.ReadScreenUntil("");
    std::string result = terminal.ReadOutput();
    int status = terminal.Wait();

    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << terminal.screen();
    for (const char* typed : {"SEC", "RETVISIBLE"})
        EXPECT_EQ(terminal.screen().find(typed), std::string::npos) << "echoed: " << terminal.screen();
    RunResult decrypted = Quelt({"decrypt"}, result);
    EXPECT_EQ(decrypted.out, "RETVISIBLE\n") << decrypted.err;
}

// Another process keeps the store lock (this test process, through a
// descriptor of its own): quelt says after a second what it waits for and
// who holds it, and gives up after --wait with its own exit code, or goes on
// once the holder lets go.
TEST_F(QueltTest, AStoreLockHeldElsewhereIsWaitedForAloudAndWithinTheBound) {
    const std::string base64 = Encrypt("made");
    const std::string lock = PrimaryPath() + ".lock";
    const int holder = ::open(lock.c_str(), O_RDWR);
    ASSERT_GE(holder, 0) << lock << ": " << std::strerror(errno);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const std::string waiting = "waiting for the store lock " + lock + ", held by process " +
                                std::to_string(::getpid()) + " (giving up after ";
    const std::string gaveUp = "status 0x1037: another process held the store lock for longer than the wait allowed";
    struct Case {
        std::vector<std::string> args;
        bool saysWaiting;
        std::string input;
    };
    for (const Case& c : {Case{{"status", "--wait", "2"}, true, ""}, Case{{"--wait", "0", "rotate"}, false, ""},
                          Case{{"decrypt", "--wait", "1"}, false, base64}}) {
        const std::string command = c.args[0] == "--wait" ? c.args[2] : c.args[0];
        RunResult r = Quelt(c.args, c.input);
        EXPECT_EQ(r.exitCode, 7) << command << ": " << r.err;
        EXPECT_EQ(r.out, "") << command;
        EXPECT_EQ(r.err.find("quelt " + command + ": " + waiting) != std::string::npos, c.saysWaiting)
            << command << ": " << r.err;
        EXPECT_NE(r.err.find(gaveUp), std::string::npos) << command << ": " << r.err;
    }

    // A holder that lets go within the bound, once quelt has said that it
    // waits, however slowly it started: the command goes on.
    const std::string out = JoinPath(root_, "status.out"), err = JoinPath(root_, "status.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid =
        SpawnProgram(QueltBinary(), {"status", "--wait", "60", "--store", store_}, Environment(), &actions, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(pid, 0);
    const std::string said = "quelt status: " + waiting + "60 s; --wait SECONDS)";
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    while (ReadFile(err).find(said) == std::string::npos && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::flock(holder, LOCK_UN);
    ::close(holder);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(err);
    EXPECT_NE(ReadFile(err).find(said), std::string::npos) << ReadFile(err);
    EXPECT_NE(ReadFile(out).find("keys:"), std::string::npos) << ReadFile(out);
}

}  // namespace

std::vector<KeyFileSpoil> PlatformKeyFileSpoils() {
    return {
        {"readable by the group",
         [](const std::string& key) { ASSERT_EQ(chmod(key.c_str(), 0640), 0); },
         "status 0x1018: the custody key file is not the user's alone"},
        {"a link",
         [](const std::string& key) {
             const std::string moved = key + ".moved";
             ASSERT_EQ(rename(key.c_str(), moved.c_str()), 0);
             ASSERT_EQ(symlink(moved.c_str(), key.c_str()), 0);
         },
         "status 0x1031: the custody key file is a link, which is never followed"},
    };
}

}  // namespace quelt::test
