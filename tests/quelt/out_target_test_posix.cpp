// What -o does with what is already at its path on POSIX systems: a device,
// a FIFO or a name of one of quelt's descriptors is written through and
// stays as it was; a result file is made and renamed in the one folder its
// path led to, and leaves nothing behind when it cannot be put in place.
// Devices and links are made in the test's own folder, never in /dev.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "quelt_fixture.h"
#include "spawn_program_posix.h"

namespace quelt::test {
namespace {

mode_t Kind(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

std::string LinkText(const std::string& path) {
    char text[4096];
    const ssize_t length = readlink(path.c_str(), text, sizeof text);
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : "";
}

// The names in folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool HoldsResultFile(const std::string& folder) {
    for (const std::string& name : NamesIn(folder))
        if (name.find(".quelt-") != std::string::npos) return true;
    return false;
}

// Turns link to target in one rename, so that it is never missing.
void PointLink(const std::string& link, const std::string& target) {
    const std::string fresh = link + ".new";
    unlink(fresh.c_str());
    if (symlink(target.c_str(), fresh.c_str()) == 0) rename(fresh.c_str(), link.c_str());
}

std::string MakeFolder(const std::string& path) {
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path << ": " << std::strerror(errno);
    return path;
}

TEST_F(QueltTest, AFifoIsWrittenThroughAndStaysAFifo) {
    const std::string base64 = Encrypt("through a fifo");
    const std::string folder = MakeFolder(JoinPath(root_, "out"));
    const std::string fifo = JoinPath(folder, "fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0640), 0);
    // A reader that is there already: quelt's open for writing then goes through at once.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    RunResult r = Quelt({"decrypt", "-o", fifo}, base64);
    char buffer[256] = {};
    const ssize_t got = read(reader, buffer, sizeof buffer);
    close(reader);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "through a fifo\n");
    EXPECT_EQ(Kind(fifo), S_IFIFO);
    struct stat info;
    ASSERT_EQ(stat(fifo.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "the FIFO's rights were changed";
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"fifo"});
}

// The same major and minor numbers as /dev/null and /dev/full, made by mknod
// in the test's folder: they stay devices with their rights, and a device
// that refuses the bytes fails the command with the device's own error.
TEST_F(QueltTest, DevicesAreWrittenThroughAndABlockDeviceIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may make device nodes";
    struct Case {
        const char* name;
        mode_t kind;
        unsigned major, minor;
        int exitCode;
        std::string message;  // after "quelt encrypt: "; PATH stands for the device's path
    };
    const std::vector<Case> cases = {
        {"null", S_IFCHR, 1, 3, 0, ""},
        {"full", S_IFCHR, 1, 7, 1, "the result could not be written to PATH: No space left on device"},
        {"block", S_IFBLK, 7, 0, 1,
         "PATH is not usable for the result: it is a block device, which quelt never writes"},
    };
    ASSERT_EQ(Quelt({"init"}).exitCode, 0);
    const std::string folder = MakeFolder(JoinPath(root_, "devices"));
    for (const Case& c : cases) {
        const std::string path = JoinPath(folder, c.name);
        if (mknod(path.c_str(), c.kind | 0666, makedev(c.major, c.minor)) != 0)
            GTEST_SKIP() << "no device nodes here: " << std::strerror(errno);
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        RunResult r = Quelt({"encrypt", "-o", path}, "to a device");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
        std::string message = c.message;
        if (std::string::size_type at = message.find("PATH"); at != std::string::npos) message.replace(at, 4, path);
        EXPECT_EQ(WithoutEnding(r.err), message.empty() ? "" : "quelt encrypt: " + message) << c.name;
        struct stat info;
        ASSERT_EQ(lstat(path.c_str(), &info), 0) << c.name;
        EXPECT_EQ(info.st_mode & S_IFMT, c.kind) << c.name << " was replaced";
        EXPECT_EQ(info.st_rdev, makedev(c.major, c.minor)) << c.name;
        EXPECT_EQ(info.st_mode & 07777, 0666u) << c.name << "'s rights were changed";
    }
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"block", "full", "null"}));
}

TEST_F(QueltTest, ASocketIsRefusedAndLeftAsItIs) {
    const std::string path = JoinPath(root_, "socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    RunResult r = Quelt({"encrypt", "-o", path}, "to a socket");
    close(listener);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(WithoutEnding(r.err),
              "quelt encrypt: " + path + " is not usable for the result: it is a socket, which quelt never writes");
    EXPECT_EQ(Kind(path), S_IFSOCK);
    EXPECT_FALSE(HoldsResultFile(root_));
}

// A name of one of quelt's own descriptors, directly or through links, as
// /dev/stdout is one: the descriptor itself is written, and every link stays.
TEST_F(QueltTest, ANameOfQueltsOwnDescriptorWritesToThatDescriptor) {
    const std::string base64 = Encrypt("named descriptor");
    const std::string fd = JoinPath(root_, "fd");
    ASSERT_EQ(symlink("/proc/self/fd", fd.c_str()), 0);
    const std::vector<std::pair<std::string, std::string>> links = {
        {"stdout", "/proc/self/fd/1"}, {"relative", "fd/1"}, {"stdout-of-link", "stdout"}};
    for (const auto& [name, target] : links) ASSERT_EQ(symlink(target.c_str(), JoinPath(root_, name).c_str()), 0);

    for (const std::string& path : {JoinPath(root_, "stdout"), JoinPath(root_, "relative"),
                                    JoinPath(root_, "stdout-of-link"), JoinPath(fd, "1"),
                                    std::string("/proc/self/fd/1")}) {
        RunResult r = Quelt({"decrypt", "-o", path}, base64);
        EXPECT_EQ(r.exitCode, 0) << path << ": " << r.err;
        EXPECT_EQ(r.out, "named descriptor\n") << path;
    }
    for (const auto& [name, target] : links) EXPECT_EQ(LinkText(JoinPath(root_, name)), target) << name;

    // Standard output on a file opened to append: the result follows what was there, as `>>` would have it.
    const std::string appended = JoinPath(root_, "appended.txt");
    WriteFile(appended, "before\n");
    RunResult shell = RunProgram(
        "/bin/sh", {"-c", "printf %s \"$B\" | \"$Q\" decrypt --store \"$D\" -o \"$O\" >> \"$F\""}, "",
        Environment({std::string("Q=") + QueltBinary(), "D=" + store_, "B=" + base64,
                     "O=" + JoinPath(root_, "stdout"), "F=" + appended}));
    EXPECT_EQ(shell.exitCode, 0) << shell.err;
    EXPECT_EQ(ReadFile(appended), "before\nnamed descriptor\n");
    EXPECT_FALSE(HoldsResultFile(root_));

    // Standard input is open for reading only; a number quelt has not opened names nothing.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"/proc/self/fd/0", "descriptor 0 is not open for writing"},
        {JoinPath(fd, "987"), "descriptor 987 is not open"}};
    for (const auto& [path, why] : refused) {
        RunResult r = Quelt({"decrypt", "-o", path}, base64);
        EXPECT_EQ(r.exitCode, 1) << path;
        EXPECT_EQ(WithoutEnding(r.err), "quelt decrypt: " + path + " is not usable for the result: " + why);
        EXPECT_EQ(r.out, "");
    }
}

// Where /proc is not mounted (a chroot, a bare namespace), /dev/stdout's
// link still names standard output: it is written through, not replaced.
TEST_F(QueltTest, ADescriptorLinkIsWrittenThroughWithoutProc) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may unmount /proc in a namespace of its own";
    // The sanitizers' runtime, which quelt is built with when this test is,
    // reads its options and the process's memory map from /proc; the
    // default build runs the case.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer build of quelt needs /proc";
#endif
    const std::string link = JoinPath(root_, "stdout");
    ASSERT_EQ(symlink("/proc/self/fd/1", link.c_str()), 0);
    RunResult r = RunProgram(
        "/bin/sh", {"-c", "exec unshare --mount /bin/sh -c 'umount -l /proc || exit 97; exec \"$Q\" encrypt "
                          "--store \"$D\" -o \"$O\"'"},
        "no proc", Environment({std::string("Q=") + QueltBinary(), "D=" + store_, "O=" + link}));
    if (r.exitCode == 97) GTEST_SKIP() << "no mount namespace here: " << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Quelt({"decrypt"}, r.out).out, "no proc\n");
    EXPECT_EQ(LinkText(link), "/proc/self/fd/1");
}

// quelt started with its standard input held open, so that the test can act
// after quelt has made its result file and before the command goes on.
class HeldInput {
public:
    HeldInput(const std::vector<std::string>& args, std::vector<std::string> environment) {
        if (pipe2(in_, O_CLOEXEC) != 0 || pipe2(out_, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out_[1], 2);
        pid_ = SpawnProgram(QueltBinary(), args, std::move(environment), &actions, nullptr);
        posix_spawn_file_actions_destroy(&actions);
        Close(in_[0]);
        Close(out_[1]);
    }

    ~HeldInput() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        Close(in_[1]);
        Close(out_[0]);
    }

    bool started() const { return pid_ > 0; }

    // Writes input, ends it and waits for quelt: its exit code, and standard
    // output and error together in messages.
    int Finish(const std::string& input, std::string* messages) {
        signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(write(in_[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        Close(in_[1]);
        char buffer[1024];
        for (ssize_t n; (n = read(out_[0], buffer, sizeof buffer)) > 0;)
            messages->append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    static void Close(int& fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }

    int in_[2] = {-1, -1}, out_[2] = {-1, -1};
    pid_t pid_ = -1;
};

bool WaitForResultFile(const std::string& folder) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!HoldsResultFile(folder)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct FolderCase {
    const char* name;
    bool flipLink;   // LINK turns from folder a to folder b once the result file is made
    bool takeName;   // a folder with a file in it takes the result's name in a meanwhile
    int exitCode;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class ResultFolderCases : public QueltTest, public ::testing::WithParamInterface<FolderCase> {};

// decrypt -o LINK/out: the result file is made, renamed and, when the rename
// fails, removed in the folder LINK led to when quelt began, whatever LINK
// leads to by then. No file with the plain text is left in either folder.
TEST_P(ResultFolderCases, TheResultFileStaysInTheFolderItWasMadeIn) {
    const FolderCase& c = GetParam();
    const std::string base64 = Encrypt("plain text");
    const std::string a = MakeFolder(JoinPath(root_, "a"));
    const std::string b = MakeFolder(JoinPath(root_, "b"));
    const std::string link = JoinPath(root_, "link");
    PointLink(link, a);
    const std::string out = JoinPath(link, "out");

    HeldInput quelt({"decrypt", "-o", out, "--store", store_}, Environment());
    ASSERT_TRUE(quelt.started());
    ASSERT_TRUE(WaitForResultFile(a)) << "no result file was made in " << a;
    if (c.flipLink) PointLink(link, b);
    if (c.takeName) {
        MakeFolder(JoinPath(a, "out"));
        WriteFile(JoinPath(JoinPath(a, "out"), "inside"), "x");
    }
    std::string messages;
    EXPECT_EQ(quelt.Finish(base64, &messages), c.exitCode) << messages;

    EXPECT_EQ(NamesIn(a), std::vector<std::string>{"out"});
    EXPECT_EQ(NamesIn(b), std::vector<std::string>{});
    if (c.exitCode == 0) {
        EXPECT_EQ(messages, "");
        EXPECT_EQ(ReadFile(JoinPath(a, "out")), "plain text");
    } else {
        EXPECT_EQ(messages, "quelt decrypt: the result could not be put in place at " + out + ": Is a directory\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Meanwhile, ResultFolderCases,
                         ::testing::Values(FolderCase{"LinkFlipped", true, false, 0},
                                           FolderCase{"NameTakenByAFolder", false, true, 1},
                                           FolderCase{"LinkFlippedAndNameTaken", true, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same with LINK flipped back and forth all the while, over a fixed
// number of runs: each run succeeds in one of the folders, and no run leaves
// a result file behind.
TEST_F(QueltTest, AFlippingLinkLeavesNoResultFileBehind) {
    const std::string base64 = Encrypt("flipped");
    const std::string a = MakeFolder(JoinPath(root_, "a"));
    const std::string b = MakeFolder(JoinPath(root_, "b"));
    const std::string link = JoinPath(root_, "link");
    PointLink(link, a);
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        for (bool toB = true; !stop.load(); toB = !toB) {
            PointLink(link, toB ? b : a);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    int failed = 0;
    std::string firstFailure;
    for (int run = 0; run < 100; ++run) {
        RunResult r = Quelt({"decrypt", "-o", JoinPath(link, "out")}, base64);
        if (r.exitCode != 0 && failed++ == 0) firstFailure = r.err;
    }
    stop = true;
    flipper.join();
    EXPECT_EQ(failed, 0) << firstFailure;
    for (const std::string& folder : {a, b}) {
        EXPECT_FALSE(HoldsResultFile(folder)) << folder;
        for (const std::string& name : NamesIn(folder)) EXPECT_EQ(name, "out") << folder;
    }
    bool placed = false;
    for (const std::string& folder : {a, b}) {
        const std::string out = JoinPath(folder, "out");
        if (Kind(out) == 0) continue;
        placed = true;
        EXPECT_EQ(ReadFile(out), "flipped") << out;
    }
    EXPECT_TRUE(placed);
}

}  // namespace
}  // namespace quelt::test
