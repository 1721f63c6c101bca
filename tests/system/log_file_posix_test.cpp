// The log file among hostile files: a link, a FIFO, a folder, another user's
// file or a second name at the log path is never written, and the line still
// reaches standard output with one notice on standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "log/debug_log.h"
#include "system_fixture.h"

namespace quelt::test {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;
namespace fs = std::filesystem;
// Owner given to the planted file. Changing a file's owner to another user takes root, hence
// needsRoot in that case.
constexpr uid_t kNobody = 65534;

// The defaults describe failure: a fork that fails returns them untouched, and finished turns true
// only for a child that exits with 0.
struct Printed {
    std::string out;
    std::string err;
    bool finished = false;
};

// What a folder holds, links and FIFOs as themselves: a change shows a write.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    // Directory iteration has no fixed order; keying by name makes two snapshots comparable with
    // ==.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // symlink_status does not follow links, so a link to nothing is still recorded as a link.
        // Contents are read for regular files only, because opening a FIFO that has no writer
        // would block.
        const auto status = entry.symlink_status();
        std::string seen = std::to_string(static_cast<int>(status.type()));
        if (fs::is_symlink(status)) seen += " -> " + fs::read_symlink(entry.path()).string();
        if (fs::is_regular_file(status)) seen += ": " + ReadFile(entry.path());
        entries[entry.path().filename().string()] = seen;
    }
    return entries;
}

void WriteFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

class HostileLogFile : public SystemTest {
protected:
    // Writes count lines in a child process and returns what it printed. The
    // notice is given once per process, and this process never gives it, so
    // each child has it still to give. A child that hangs is killed.
    Printed LinesInChild(int count) const {
        // The capture files sit beside dir_, not in it, so they never show up in a Snapshot of
        // dir_.
        const fs::path outPath = dir_.parent_path() / (dir_.filename().string() + ".out");
        const fs::path errPath = dir_.parent_path() / (dir_.filename().string() + ".err");
        // Text still buffered at the fork would be copied into the child and printed a second
        // time, into the captured output.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(2);
            for (int i = 0; i < count; ++i) WriteDebugLog("f.cpp", i, "F", "line %d", i);
            // _exit skips the stdio flush as well as exit handlers and static destructors, so the
            // child's buffered lines would be lost without this.
            std::fflush(nullptr);
            ::_exit(0);
        }
        Printed printed;
        if (pid < 0) return printed;
        int status = 0;
        pid_t done = 0;
        // WNOHANG makes waitpid return 0 while the child runs. With 1000 polls of 10 ms, a hung
        // child gets about ten seconds.
        for (int waited = 0; done == 0 && waited < 1000; ++waited) {
            done = ::waitpid(pid, &status, WNOHANG);
            if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        // A killed child ended by a signal, so WIFEXITED is false; a failed redirection exits with
        // 2. Both leave finished false.
        printed.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        printed.out = ReadFile(outPath);
        printed.err = ReadFile(errPath);
        fs::remove(outPath);
        fs::remove(errPath);
        return printed;
    }
};

// One hostile thing to put at the log path. The captureless lambdas convert to the plain function
// pointer, and reason is text the notice must contain.
struct Planted {
    const char* name;
    bool needsRoot;
    void (*plant)(const fs::path& log, const fs::path& dir);
    const char* reason;
};

// GoogleTest finds this by argument-dependent lookup. Without it a parameter would be printed as
// raw bytes, pointers included, which can differ from run to run.
void PrintTo(const Planted& planted, std::ostream* os) { *os << planted.name; }

class PlantedAtTheLogPath : public HostileLogFile, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedAtTheLogPath, IsLeftAloneWithOneNoticeWhileLinesGoToStdout) {
    if (GetParam().needsRoot && ::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    GetParam().plant(logPath_, dir_);
    // Taken after planting, so any later difference comes from the child's writes.
    const auto before = Snapshot(dir_);

    // Three lines, yet one notice is expected: this shows that the notice is not repeated for each
    // line.
    const Printed printed = LinesInChild(3);

    ASSERT_TRUE(printed.finished) << "the child hung or failed";
    EXPECT_EQ(Snapshot(dir_), before);
    EXPECT_EQ(printed.out, "[f.cpp] line:0 func:[F] line 0\n[f.cpp] line:1 func:[F] line 1\n"
                           "[f.cpp] line:2 func:[F] line 2\n");
    const auto notices = SplitLines(printed.err);
    ASSERT_THAT(notices, SizeIs(1)) << printed.err;
    EXPECT_THAT(notices[0], HasSubstr("log file " + logPath_ + " not used"));
    EXPECT_THAT(notices[0], HasSubstr(GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(
    Things, PlantedAtTheLogPath,
    ::testing::Values(
        Planted{"LinkToAnotherFile", false,
                [](const fs::path& log, const fs::path& dir) {
                    // The target exists, so a write that followed the link would change the
                    // victim's content in the snapshot.
                    WriteFile(dir / "victim", "not yours");
                    fs::create_symlink(dir / "victim", log);
                },
                "symbolic link"},
        Planted{"LinkToNothing", false,
                [](const fs::path& log, const fs::path& dir) { fs::create_symlink(dir / "made-through-link", log); },
                "symbolic link"},
        Planted{"FifoWithoutReader", false,
                [](const fs::path& log, const fs::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0); },
                "not a regular file"},
        Planted{"Folder", false, [](const fs::path& log, const fs::path&) { fs::create_directory(log); },
                "not a regular file"},
        Planted{"AnotherUsersFile", true,
                [](const fs::path& log, const fs::path&) {
                    WriteFile(log, "not yours");
                    // Everyone may write the file, so its permission bits give no ground for
                    // refusing it; the owner does.
                    ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
                    ASSERT_EQ(::chown(log.c_str(), kNobody, kNobody), 0);
                },
                "owned by another user"},
        Planted{"SecondNameOfAnotherFile", false,
                [](const fs::path& log, const fs::path& dir) {
                    // A hard link is a regular file with the tester's own ownership, so neither of
                    // those checks would catch it. What sets it apart is a link count of 2.
                    WriteFile(dir / "keys", "key-store bytes");
                    fs::create_hard_link(dir / "keys", log);
                },
                "second name"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileLogFile, NewFileIsTheOwnersAloneWhateverTheUmaskAndAnOldOneKeepsItsRights) {
    auto rights = [this] {
        struct stat info;
        EXPECT_EQ(::lstat(logPath_.c_str(), &info), 0);
        // The mask drops the file type bits: 0100600 becomes 0600.
        return info.st_mode & 07777;
    };
    // A umask only clears bits. With 0277, a file created as 0600 would end up 0400, and with 0000
    // nothing is cleared, so the expected 0600 cannot come from the mask in either case.
    for (const mode_t mask : {0000, 0022, 0077, 0277}) {
        fs::remove(logPath_);
        // The umask belongs to the whole process, so it is put back before the checks run.
        const mode_t previous = ::umask(mask);
        StdoutOf([] {
            WriteDebugLog("f.cpp", 1, "F", "first");
            WriteDebugLog("f.cpp", 2, "F", "second");
        });
        ::umask(previous);
        EXPECT_EQ(rights(), 0600u) << "umask " << std::oct << mask;
        EXPECT_THAT(LogFileLines(), SizeIs(2)) << "umask " << std::oct << mask;
    }

    ASSERT_EQ(::chmod(logPath_.c_str(), 0640), 0);  // the user's own choice
    StdoutOf([] { WriteDebugLog("f.cpp", 3, "F", "third"); });
    EXPECT_EQ(rights(), 0640u);
    // Two lines from the last round of the loop plus this one: the existing file was appended to,
    // not replaced.
    EXPECT_THAT(LogFileLines(), SizeIs(3));
}

}  // namespace
}  // namespace quelt::test
