// Key-store files and the store lock among hostile files: links, FIFOs,
// other users' files and wide rights are never followed, used or left so.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "system_fixture.h"

namespace quelt::test {
namespace {

using namespace std::chrono_literals;
// Puts the table's open slots and the file services among links, FIFOs, foreign files and
// competing lock holders, then checks that victims stay untouched and refusals set the right
// errno. HostileFiles supplies the files; StoreLock adds lock handles and a forked process that
// holds the lock. Cases with another user's file need root, because they give a file away with
// chown; kNobody merely has to differ from root. Blocking calls run on a second thread, where a
// timeout shows that they are still waiting.
constexpr uid_t kNobody = 65534;

class HostileFiles : public SystemTest {
protected:
    std::string Path(const char* name) const { return (dir_ / name).string(); }

    static void WriteFile(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    // A file of another user's, with content, that a link may point at.
    std::string Victim() const {
        const std::string path = Path("victim");
        WriteFile(path, "not yours");
        // Sets 0644 whatever the umask is, so a test can later tell whether the library narrowed
        // the target of a link.
        EXPECT_EQ(::chmod(path.c_str(), 0644), 0);
        return path;
    }

    static mode_t Rights(const std::string& path) {
        struct stat info;
        // lstat describes a link itself and not its target, so a link left in place cannot pass
        // for the file expected there.
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
};

TEST_F(HostileFiles, NoOpenFollowsALinkOrTakesAFifoOrAnotherUsersFile) {
    const std::string victim = Victim();
    const std::string link = Path("link");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    const std::string fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string foreign = Path("foreign");
    WriteFile(foreign, "someone else's");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(foreign.c_str(), kNobody, kNobody), 0);
    }

    struct Case {
        std::string path;
        int error;
    };
    // ELOOP is what open reports for a link under O_NOFOLLOW. The FIFO and the foreign file are
    // refused with EPERM instead.
    std::vector<Case> cases = {{link, ELOOP}, {fifo, EPERM}};
    if (root) cases.push_back({foreign, EPERM});
    for (const Case& c : cases) {
        for (const int mode : {0, 1, 2}) {
            // A plain open of a FIFO blocks until the other end is opened, so the attempt runs on
            // its own thread with a time limit. errno belongs to each thread and has to be carried
            // out together with the stream.
            auto opening = std::async(std::launch::async, [&] {
                errno = 0;
                void* stream = table_.openStream(c.path.c_str(), mode);
                return std::make_pair(stream, errno);
            });
            ASSERT_EQ(opening.wait_for(10s), std::future_status::ready) << c.path << " hangs with mode " << mode;
            const auto [stream, error] = opening.get();
            EXPECT_EQ(stream, nullptr) << c.path << " mode " << mode;
            EXPECT_EQ(error, c.error) << c.path << " mode " << mode;
        }
    }
    // Mode 1 truncates, so unchanged contents show that not even the creating open went through
    // the link.
    EXPECT_EQ(ReadFile(victim), "not yours");
    EXPECT_EQ(Rights(victim), 0644u);
    EXPECT_EQ(ReadFile(foreign), "someone else's");
}

TEST_F(HostileFiles, WideRightsAreNarrowedWhenTheFileIsOpenedAndThatIsLogged) {
    const std::string path = Path("copied");
    WriteFile(path, "copied with the default rights");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    void* stream = table_.openStream(path.c_str(), 2);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(table_.closeStream(stream), 0);
    // Mode 2 rewrites nothing, so the narrowing happens on opening and does not wait for a write.
    EXPECT_EQ(Rights(path), 0600u);
    const std::string log = ReadFile(logPath_);
    EXPECT_NE(log.find("key-store file " + path + " had rights 0644; narrowed to 0600"), std::string::npos) << log;
}

TEST_F(HostileFiles, ReadOnlyOpenCannotWrite) {
    const std::string path = Path("store");
    WriteFile(path, "keys");
    void* stream = table_.openStream(path.c_str(), 2);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(table_.writeStream("x", 1, stream), 0u);
    table_.closeStream(stream);
    EXPECT_EQ(ReadFile(path), "keys");
}

// The target starts out as a link to the victim. Writing through it would change the victim,
// whereas a rename puts the new file in the link's place and uses up the source.
TEST_F(HostileFiles, ReplaceSwapsTheFileWholeAndReplacesALinkRatherThanItsTarget) {
    const std::string victim = Victim();
    const std::string target = Path("store");
    ASSERT_EQ(::symlink(victim.c_str(), target.c_str()), 0);
    const std::string fresh = Path("store.tmp");
    WriteFile(fresh, "new ring");
    EXPECT_EQ(services_.replaceFile(fresh.c_str(), target.c_str()), 0);
    EXPECT_EQ(ReadFile(target), "new ring");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(ReadFile(victim), "not yours");

    // The first call moved fresh away, so this one has no source. The failure must leave the
    // target as it was.
    errno = 0;
    EXPECT_NE(services_.replaceFile(fresh.c_str(), target.c_str()), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ReadFile(target), "new ring");
}

TEST_F(HostileFiles, SameFileSeesThroughHardAndSymbolicLinks) {
    const std::string a = Path("a");
    const std::string b = Path("b");
    WriteFile(a, "x");
    // Both files hold the same content, so a comparison of contents would wrongly call them the
    // same.
    WriteFile(b, "x");
    ASSERT_EQ(::link(a.c_str(), Path("hard").c_str()), 0);
    ASSERT_EQ(::symlink(a.c_str(), Path("soft").c_str()), 0);
    struct Case {
        std::string first, second;
        int same;
    };
    // A missing file gives 0, the same answer as two different files.
    const Case cases[] = {{a, a, 1}, {a, Path("hard"), 1}, {Path("soft"), a, 1}, {a, b, 0}, {a, Path("none"), 0}};
    for (const Case& c : cases) EXPECT_EQ(services_.sameFile(c.first.c_str(), c.second.c_str()), c.same) << c.second;
}

class StoreLock : public HostileFiles {
protected:
    void TearDown() override {
        // Handles made through Make are dropped here, so the tests themselves must not drop them.
        for (void* handle : handles_) services_.dropFileLock(handle);
    }
    void* Make(const std::string& path) {
        void* handle = nullptr;
        EXPECT_EQ(services_.makeFileLock(path.c_str(), &handle), 1) << path;
        handles_.push_back(handle);
        return handle;
    }
    // A child process that takes the lock at path and holds it until it is
    // killed, or, with release not -1, until a byte comes on release (the
    // lock goes with the process); *pid once the child holds it.
    void StartHolder(const std::string& path, int release, pid_t* pid) {
        int holding[2];
        // The child writes a byte into this pipe after it has entered the lock. The parent's read
        // blocks until then, so the lock is held when this method returns.
        ASSERT_EQ(::pipe(holding), 0);
        *pid = ::fork();
        ASSERT_GE(*pid, 0);
        if (*pid == 0) {
            void* lock = nullptr;
            // The child makes a handle of its own, so the lock belongs to its process. It leaves
            // through _exit, which skips the test runner's cleanup, and each exit code names the
            // step that failed.
            if (services_.makeFileLock(path.c_str(), &lock) != 1 || services_.enterFileLock(lock) != 1) ::_exit(2);
            if (::write(holding[1], "h", 1) != 1) ::_exit(3);
            if (release == -1) {
                ::pause();
                ::_exit(0);
            }
            char byte;
            ::_exit(::read(release, &byte, 1) == 1 ? 0 : 4);
        }
        ::close(holding[1]);
        char byte;
        // The parent has closed its copy of the writing end, so a child that dies early makes this
        // read return 0 and not wait forever.
        ASSERT_EQ(::read(holding[0], &byte, 1), 1) << "the holder never took the lock";
        ::close(holding[0]);
    }
    std::vector<void*> handles_;
};

TEST_F(StoreLock, HandlesExcludeEachOtherAndThreadsOnOneHandle) {
    const std::string path = Path("keys.lock");
    void* first = Make(path);
    void* second = Make(path);
    ExpectStoreLockKeepsOut(first, second);
    // With one handle on both sides, a lock that merely kept handles or processes apart would let
    // the second thread in.
    ExpectStoreLockKeepsOut(first, first);
    EXPECT_EQ(Rights(path), 0600u);
}

TEST_F(StoreLock, OnlyTheThreadThatEnteredCanLeave) {
    void* lock = Make(Path("keys.lock"));
    void* other = Make(Path("keys.lock"));
    ASSERT_EQ(services_.enterFileLock(lock), 1);
    // Two stray leaves follow: one from a thread that did not enter, one through a handle that was
    // never entered. Neither may release the lock held here.
    std::thread([&] { services_.leaveFileLock(lock); }).join();
    services_.leaveFileLock(other);  // never entered
    auto attempt = std::async(std::launch::async, [&] {
        const int held = services_.enterFileLock(other);
        services_.leaveFileLock(other);
        return held;
    });
    // Still waiting after 300 ms means shut out. The later wait is far longer because it expects
    // success and should not fail on a slow machine.
    EXPECT_EQ(attempt.wait_for(300ms), std::future_status::timeout) << "a stray leave let a second holder in";
    services_.leaveFileLock(lock);
    ASSERT_EQ(attempt.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(attempt.get(), 1);
}

TEST_F(StoreLock, HolderKilledWithSigkillReleasesIt) {
    const std::string path = Path("keys.lock");
    pid_t holder = 0;
    // With -1 the child pauses until it is killed. SIGKILL cannot be caught, so no code of the
    // holder can release the lock, and the system has to do it.
    ASSERT_NO_FATAL_FAILURE(StartHolder(path, -1, &holder));
    // Made after the fork, so the child has no inherited copy of this handle.
    void* lock = Make(path);
    auto attempt = std::async(std::launch::async, [&] {
        const int held = services_.enterFileLock(lock);
        services_.leaveFileLock(lock);
        return held;
    });
    EXPECT_EQ(attempt.wait_for(300ms), std::future_status::timeout) << "entered while another process held it";
    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    // Reaping the child makes sure it is gone before the lock is expected to come free.
    ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
    ASSERT_EQ(attempt.wait_for(10s), std::future_status::ready) << "a dead holder kept the store lock";
    EXPECT_EQ(attempt.get(), 1);
}

// The bounded wait gives up while another process holds the lock, and names
// that process from the system's table of locks; a free lock it takes at once.
TEST_F(StoreLock, ABoundedWaitGivesUpNamingTheHolderAndTakesAFreeLock) {
    const std::string path = Path("keys.lock");
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    pid_t holder = 0;
    ASSERT_NO_FATAL_FAILURE(StartHolder(path, done[0], &holder));
    ::close(done[0]);
    void* lock = Make(path);
    std::int64_t named = -1;
    const auto start = std::chrono::steady_clock::now();
    // The result 2 means the time ran out and 1 means entered. named starts at -1, so finding the
    // holder's pid shows that it was written.
    EXPECT_EQ(services_.enterFileLockWithin(lock, 300, &named), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(named, holder);
    // A wait of 0 tries once, and the place for the holder's pid may be null.
    EXPECT_EQ(services_.enterFileLockWithin(lock, 0, nullptr), 2) << "one try";
    // This byte ends the child's read and lets it exit with 0, which releases the lock without a
    // kill.
    ASSERT_EQ(::write(done[1], "d", 1), 1);
    ::close(done[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(services_.enterFileLockWithin(lock, 0, &named), 1);
    // A lock that was free names nobody, so the old pid is overwritten with 0.
    EXPECT_EQ(named, 0);
    services_.leaveFileLock(lock);
    // With 60 seconds allowed, the bounded entry should outlast the check and behave like the
    // unbounded one, keeping others out and waiting its turn.
    ExpectKeepsOut([this](void* h) { EXPECT_EQ(services_.enterFileLockWithin(h, 60000, nullptr), 1); },
                   services_.leaveFileLock, lock, Make(path));
}

TEST_F(StoreLock, ALinkOrAnotherUsersFileIsRefused) {
    const std::string link = Path("link.lock");
    ASSERT_EQ(::symlink(Victim().c_str(), link.c_str()), 0);
    void* handle = nullptr;
    errno = 0;
    EXPECT_EQ(services_.makeFileLock(link.c_str(), &handle), 0);
    // A refusal must not hand out a handle, and errno tells the link (ELOOP) from the foreign file
    // (EPERM).
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(errno, ELOOP);
    if (::geteuid() != 0) return;
    const std::string foreign = Path("foreign.lock");
    // An empty regular file in the right folder, so its owner is what remains as the reason to
    // refuse it.
    WriteFile(foreign, "");
    ASSERT_EQ(::chown(foreign.c_str(), kNobody, kNobody), 0);
    errno = 0;
    EXPECT_EQ(services_.makeFileLock(foreign.c_str(), &handle), 0);
    EXPECT_EQ(errno, EPERM);
}

}  // namespace
}  // namespace quelt::test
