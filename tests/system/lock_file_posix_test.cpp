// The process mutex's lock file going away under live handles. These tests
// remove the user's real lock file, so CTest runs them alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "system_fixture.h"

namespace quelt::test {
namespace {

// Two handles made on the lock file, which is then removed, as a cleaner of /tmp would.
class LockFile : public SystemTest {
protected:
    void SetUp() override {
        SystemTest::SetUp();
        ASSERT_EQ(table_.makeProcessMutex(&first_), 1);
        ASSERT_EQ(table_.makeProcessMutex(&second_), 1);
        ASSERT_EQ(::unlink(path_.c_str()), 0);
    }
    void TearDown() override {
        table_.dropProcessMutex(second_);
        table_.dropProcessMutex(first_);
        ::unlink(path_.c_str());  // the next handle makes a fresh one
    }

    // Another user's file under the lock file's name.
    void Squat() const {
        const int squatter = ::open(path_.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        ASSERT_GE(squatter, 0);
        ASSERT_EQ(::fchown(squatter, 65534, 65534), 0);
        ::close(squatter);
    }

    const std::string path_ = "/tmp/0x20161227-" + std::to_string(::geteuid()) + ".lock";
    void* first_ = nullptr;
    void* second_ = nullptr;
};

TEST_F(LockFile, OldHandlesMeetNewOnesOnTheNewFile) {
    void* fresh = nullptr;
    ASSERT_EQ(table_.makeProcessMutex(&fresh), 1);
    ExpectProcessMutexKeepsOut(first_, fresh);
    table_.dropProcessMutex(fresh);
}

// Another user's file under the name cannot be used: the old handles keep
// excluding each other on the removed file rather than on nothing.
TEST_F(LockFile, OldHandlesKeepTheirFileWhenTheNameIsTaken) {
    if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
    ASSERT_NO_FATAL_FAILURE(Squat());
    ExpectProcessMutexKeepsOut(first_, second_);
}

// The lock file is a courtesy: another user who takes its name first never
// stops a new handle, which still excludes the threads that share it.
TEST_F(LockFile, AnotherUsersFileUnderTheNameNeverStopsANewHandle) {
    if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
    ASSERT_NO_FATAL_FAILURE(Squat());
    void* fresh = nullptr;
    ASSERT_EQ(table_.makeProcessMutex(&fresh), 1);
    ExpectProcessMutexKeepsOut(fresh, fresh);
    table_.dropProcessMutex(fresh);
}

}  // namespace
}  // namespace quelt::test
