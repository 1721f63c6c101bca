// Key-store files and the store lock on Windows: what the open refuses or
// narrows, replacing and telling files apart, and the lock across handles,
// threads and processes (the test program starts itself again as the child
// that holds the lock).
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "callbacks/services.h"
#include "file_rights_win.h"
#include "holding_child.h"
#include "platform/path_win.h"
#include "system_fixture.h"
#include "temp_dir.h"

namespace quelt::test {
namespace {

using namespace std::chrono_literals;

std::wstring Wide(const std::string& path) { return quelt::WidePath(path.c_str()).get(); }

// A handle that reads path and lets others do only what share allows; with
// FILE_SHARE_READ nobody can open the file for writing meanwhile.
HANDLE Reader(const std::string& path, DWORD share) {
    return CreateFileW(Wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

class WinStoreFiles : public SystemTest {
protected:
    std::string Path(const char* name) const { return (dir_ / name).string(); }

    static void WriteFile(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    // What the stream holds, up to 64 bytes.
    std::string ReadAll(void* stream) const {
        std::string content(64, '\0');
        std::size_t n = 0;
        while (n < content.size() && table_.readStream(&content[n], 1, stream) == 1) ++n;
        content.resize(n);
        return content;
    }
};

// A child of the store-lock tests: takes the lock at the path it is given and
// holds it until told to leave, or until it is killed.
TEST(StoreLockChild, Role) {
    const testsupport::HolderRole role;
    if (!role.IsChild()) GTEST_SKIP() << "runs only as a child of the store-lock tests";
    ASSERT_TRUE(role.HasEvents());
    void* lock = nullptr;
    ASSERT_EQ(quelt::makeFileLock(role.Argument().c_str(), &lock), 1);
    ASSERT_EQ(quelt::enterFileLock(lock), 1);
    role.Held();
    EXPECT_TRUE(role.WaitForRelease());
    quelt::leaveFileLock(lock);
    quelt::dropFileLock(lock);
}

// The caller tells a missing file from an unusable one by errno alone. A
// device opens like a file; it is refused as a FIFO is on POSIX.
TEST_F(WinStoreFiles, ErrnoTellsAMissingFileFromAnUnusableOne) {
    const std::string folder = Path("folder");
    ASSERT_TRUE(testsupport::MakeDirectory(folder));
    struct Case {
        std::string path;
        int mode;
        int error;
    } cases[] = {
        {Path("missing"), 0, ENOENT},    {Path("missing"), 2, ENOENT},   {Path("missing"), 3, ENOENT},
        {Path("none/store"), 0, ENOENT}, {Path("none/store"), 1, ENOENT},
        {folder, 0, EPERM},              {folder, 1, EPERM},             {folder, 2, EPERM},
        {folder, 3, EPERM},              {"NUL", 0, EPERM},              {"NUL", 1, EPERM},
        {"NUL", 2, EPERM},               {"NUL", 3, EPERM},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(table_.openStream(c.path.c_str(), c.mode), nullptr) << c.path << " mode " << c.mode;
        EXPECT_EQ(errno, c.error) << c.path << " mode " << c.mode;
    }
}

// Mode 2 asks for reading only, so a copy this process may read but not
// write still gives its keys; mode 0 is refused with EACCES.
TEST_F(WinStoreFiles, AFileThatCannotBeWrittenOpensForReadingOnly) {
    const std::string path = Path("store");
    for (const bool readOnlyAttribute : {true, false}) {
        SCOPED_TRACE(readOnlyAttribute ? "read-only attribute" : "another handle denies writing");
        SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
        WriteFile(path, "keys");
        HANDLE blocker = INVALID_HANDLE_VALUE;
        if (readOnlyAttribute) {
            ASSERT_TRUE(SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
            HANDLE probe = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (probe != INVALID_HANDLE_VALUE) {
                CloseHandle(probe);
                std::printf("the read-only attribute does not keep this process from writing (root under Wine)\n");
                continue;
            }
        } else {
            blocker = Reader(path, FILE_SHARE_READ);
            ASSERT_NE(blocker, INVALID_HANDLE_VALUE);
        }
        void* stream = table_.openStream(path.c_str(), 2);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(ReadAll(stream), "keys");
        EXPECT_EQ(table_.writeStream("x", 1, stream), 0u);
        table_.closeStream(stream);  // EOF after the failed write, as the C runtime has it
        errno = 0;
        EXPECT_EQ(table_.openStream(path.c_str(), 0), nullptr);
        EXPECT_EQ(errno, EACCES);
        if (blocker != INVALID_HANDLE_VALUE) CloseHandle(blocker);
        EXPECT_EQ(ReadFile(path), "keys");
    }
    SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Mode 3 reads a custody key file, and only one that no other account may
// read or write; a refused one is left as it is, and still opens as a key
// store would. Under Wine any DACL set on a file becomes the Unix mode 0775,
// which Wine shows as Everyone reading: the refusals are real, but a file
// made private by SetSecurityInfo cannot be shown opening.
TEST_F(WinStoreFiles, AKeyFileOpensOnlyWhenNoOtherAccountMayReadOrWriteIt) {
    const std::string path = Path("custody.key");
    const std::string key(32, 'k');
    void* stream = table_.openStream(path.c_str(), 1);  // owner-only, as a key store is made
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(table_.writeStream(key.data(), key.size(), stream), 1u);
    table_.closeStream(stream);

    stream = table_.openStream(path.c_str(), 3);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), key);
    EXPECT_EQ(table_.writeStream("x", 1, stream), 0u) << "a key file is opened for reading only";
    table_.closeStream(stream);

    struct Widening {
        const char* name;
        bool (*widen)(const std::string& path);
    } widenings[] = {
        {"Everyone reads", [](const std::string& p) { return testsupport::GrantEveryone(p, FILE_GENERIC_READ); }},
        {"Everyone writes", [](const std::string& p) { return testsupport::GrantEveryone(p, FILE_WRITE_DATA); }},
        {"a null DACL", [](const std::string& p) { return testsupport::SetDacl(p, nullptr); }},
    };
    for (const Widening& w : widenings) {
        ASSERT_TRUE(w.widen(path)) << w.name;
        ClearLog();
        errno = 0;
        EXPECT_EQ(table_.openStream(path.c_str(), 3), nullptr) << w.name;
        EXPECT_EQ(errno, EPERM) << w.name;
        const auto lines = LogFileLines();
        ASSERT_EQ(lines.size(), 1u) << w.name;
        EXPECT_NE(lines[0].find("key file " + path + " refused: "), std::string::npos) << lines[0];
        EXPECT_NE(testsupport::FileMode(path) & 0066, 0u) << w.name << ": the refused file is left as it was";
        stream = table_.openStream(path.c_str(), 2);
        ASSERT_NE(stream, nullptr) << w.name;
        EXPECT_EQ(ReadAll(stream), key);
        table_.closeStream(stream);
    }
}

TEST_F(WinStoreFiles, AReparsePointIsNeverFollowed) {
    const std::string victim = Path("victim");
    WriteFile(victim, "not a key store");
    const std::string link = Path("link");
    CreateSymbolicLinkW(Wide(link).c_str(), Wide(victim).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = GetFileAttributesW(Wide(link).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "this system cannot make symbolic links (Wine's CreateSymbolicLinkW makes none)";
    }
    for (const int mode : {0, 1, 2}) {
        errno = 0;
        EXPECT_EQ(table_.openStream(link.c_str(), mode), nullptr) << "mode " << mode;
        EXPECT_EQ(errno, ELOOP) << "mode " << mode;
    }
    void* lock = nullptr;
    errno = 0;
    EXPECT_EQ(services_.makeFileLock(link.c_str(), &lock), 0);
    EXPECT_EQ(errno, ELOOP);
    const std::string fresh = Path("link.tmp");
    WriteFile(fresh, "new ring");
    EXPECT_EQ(services_.replaceFile(fresh.c_str(), link.c_str()), 0);
    EXPECT_EQ(GetFileAttributesW(Wide(link).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_EQ(ReadFile(link), "new ring");
    EXPECT_EQ(ReadFile(victim), "not a key store");
}

// Windows will not replace a file that another handle has open; a process
// that reads without the store lock holds it only for its read.
TEST_F(WinStoreFiles, ReplaceSwapsTheFileWholeAndWaitsOutAReader) {
    const std::string target = Path("store");
    const std::string fresh = Path("store.tmp");
    WriteFile(target, "old ring");
    WriteFile(fresh, "new ring");
    HANDLE reader = Reader(target, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread closing([reader] {
        std::this_thread::sleep_for(200ms);
        CloseHandle(reader);
    });
    EXPECT_EQ(services_.replaceFile(fresh.c_str(), target.c_str()), 0);
    closing.join();
    EXPECT_EQ(ReadFile(target), "new ring");
    EXPECT_FALSE(testsupport::FileExists(fresh));

    errno = 0;
    EXPECT_NE(services_.replaceFile(fresh.c_str(), target.c_str()), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ReadFile(target), "new ring");
}

TEST_F(WinStoreFiles, SameFileSeesHardLinksAndOtherSpellings) {
    const std::string a = Path("a");
    const std::string b = Path("b");
    WriteFile(a, "x");
    WriteFile(b, "x");
    ASSERT_TRUE(CreateHardLinkW(Wide(Path("hard")).c_str(), Wide(a).c_str(), nullptr));
    std::string respelled = (dir_ / "." / "a").string();
    for (char& c : respelled) {
        if (c == '/') c = '\\';
    }
    struct Case {
        std::string first, second;
        int same;
    } cases[] = {{a, a, 1}, {a, Path("hard"), 1}, {a, respelled, 1}, {a, b, 0}, {a, Path("none"), 0}};
    for (const Case& c : cases) EXPECT_EQ(services_.sameFile(c.first.c_str(), c.second.c_str()), c.same) << c.second;
}

class WinStoreLock : public WinStoreFiles {
protected:
    void SetUp() override {
        WinStoreFiles::SetUp();
        lockPath_ = Path("keys.lock");
    }

    void TearDown() override {
        for (void* handle : handles_) services_.dropFileLock(handle);
    }

    void* Make() {
        void* handle = nullptr;
        EXPECT_EQ(services_.makeFileLock(lockPath_.c_str(), &handle), 1);
        handles_.push_back(handle);
        return handle;
    }

    // An enter and a leave on handle, on another thread; its result is enter's.
    std::future<int> Attempt(void* handle) const {
        return std::async(std::launch::async, [this, handle] {
            const int held = services_.enterFileLock(handle);
            services_.leaveFileLock(handle);
            return held;
        });
    }

    std::string lockPath_;
    testsupport::HoldingChild child_{"quelt-store-lock-test"};
    std::vector<void*> handles_;
};

TEST_F(WinStoreLock, HandlesExcludeEachOtherAndThreadsOnOneHandle) {
    void* first = Make();
    void* second = Make();
    ExpectStoreLockKeepsOut(first, second);
    ExpectStoreLockKeepsOut(first, first);
    EXPECT_EQ(testsupport::FileMode(lockPath_), 0600u);
}

TEST_F(WinStoreLock, OnlyTheThreadThatEnteredCanLeave) {
    void* lock = Make();
    void* other = Make();
    ASSERT_EQ(services_.enterFileLock(lock), 1);
    std::thread([&] { services_.leaveFileLock(lock); }).join();
    services_.leaveFileLock(other);  // never entered
    auto sameHandle = Attempt(lock);
    auto otherHandle = Attempt(other);
    EXPECT_EQ(sameHandle.wait_for(300ms), std::future_status::timeout) << "a stray leave freed the handle";
    EXPECT_EQ(otherHandle.wait_for(0ms), std::future_status::timeout) << "a stray leave let a second holder in";
    services_.leaveFileLock(lock);
    ASSERT_EQ(sameHandle.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(otherHandle.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(sameHandle.get(), 1);
    EXPECT_EQ(otherHandle.get(), 1);
}

// The system gives the lock back when its holder's handle goes, by a leave or
// by the death of the process.
TEST_F(WinStoreLock, AnotherProcessIsKeptOutUntilItsHolderLeavesOrIsKilled) {
    void* lock = Make();
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "holder killed" : "holder leaves");
        ASSERT_TRUE(child_.Start("StoreLockChild.Role", lockPath_)) << "the child never took the lock";
        auto attempt = Attempt(lock);
        EXPECT_EQ(attempt.wait_for(300ms), std::future_status::timeout) << "entered while another process held it";
        if (killed) {
            ASSERT_TRUE(child_.Kill(9));
            EXPECT_EQ(child_.Wait(), 9);
        } else {
            child_.Release();
            EXPECT_EQ(child_.Wait(), 0);
        }
        ASSERT_EQ(attempt.wait_for(10s), std::future_status::ready) << "the lock was not given back";
        EXPECT_EQ(attempt.get(), 1);
    }
}

// A lock file this process may not write (a folder it may only read, a
// write-protected medium) is locked for reading, and keeps writers out all
// the same; one it cannot open at all gives EACCES.
TEST_F(WinStoreLock, ALockFileThatCannotBeWrittenIsLockedForReading) {
    WriteFile(lockPath_, "");
    HANDLE blocker = Reader(lockPath_, 0);
    ASSERT_NE(blocker, INVALID_HANDLE_VALUE);
    void* none = nullptr;
    errno = 0;
    EXPECT_EQ(services_.makeFileLock(lockPath_.c_str(), &none), 0);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(none, nullptr);
    CloseHandle(blocker);

    blocker = Reader(lockPath_, FILE_SHARE_READ);
    ASSERT_NE(blocker, INVALID_HANDLE_VALUE);
    void* reading = Make();
    CloseHandle(blocker);
    ASSERT_NE(reading, nullptr);
    ExpectStoreLockKeepsOut(reading, Make());
}

}  // namespace
}  // namespace quelt::test
