// The process mutex across processes: a second process is kept out, and a
// holder that dies gives the lock back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "system_fixture.h"

namespace quelt::test {
namespace {

using namespace std::chrono_literals;

// A child process that holds the process mutex until it is told to leave (or
// is killed), and an attempt of this process to enter, left waiting.
class ProcessMutex : public SystemTest {
protected:
    void SetUp() override {
        SystemTest::SetUp();
        int holding[2], release[2];
        ASSERT_EQ(::pipe(holding), 0);
        ASSERT_EQ(::pipe(release), 0);
        holder_ = ::fork();
        ASSERT_GE(holder_, 0);
        if (holder_ == 0) {
            void* mutex = nullptr;
            if (table_.makeProcessMutex(&mutex) != 1) ::_exit(2);
            table_.enterProcessMutex(mutex);
            char byte = 'h';
            if (::write(holding[1], &byte, 1) != 1) ::_exit(3);
            if (::read(release[0], &byte, 1) != 1) ::_exit(4);
            if (LeavesOnAnotherThread()) {
                // A semaphore is given back by whoever leaves, not by the thread that entered.
                std::thread([&] { table_.leaveProcessMutex(mutex); }).join();
            } else {
                table_.leaveProcessMutex(mutex);
            }
            table_.dropProcessMutex(mutex);
            ::_exit(0);
        }
        ::close(holding[1]);
        ::close(release[0]);
        release_ = release[1];
        char byte;
        ASSERT_EQ(::read(holding[0], &byte, 1), 1) << "the holder never took the mutex";
        ::close(holding[0]);

        ASSERT_EQ(table_.makeProcessMutex(&mutex_), 1);
        attempt_ = std::async(std::launch::async, [this] {
            table_.enterProcessMutex(mutex_);
            table_.leaveProcessMutex(mutex_);
        });
        EXPECT_EQ(attempt_.wait_for(300ms), std::future_status::timeout) << "entered while the holder held it";
    }

    void TearDown() override {
        if (release_ >= 0) ::close(release_);
        if (attempt_.valid() && attempt_.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the process mutex was never obtained";
            std::_Exit(1);  // the waiting thread would never end
        }
        table_.dropProcessMutex(mutex_);
    }

    virtual bool LeavesOnAnotherThread() const { return false; }

    pid_t holder_ = -1;
    int release_ = -1;
    void* mutex_ = nullptr;
    std::future<void> attempt_;
};

TEST_F(ProcessMutex, SecondProcessWaitsForTheHolder) {
    ASSERT_EQ(::write(release_, "r", 1), 1);
    EXPECT_EQ(attempt_.wait_for(10s), std::future_status::ready);
    int status = 0;
    ASSERT_EQ(::waitpid(holder_, &status, 0), holder_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class ProcessMutexLeftOnAnotherThread : public ProcessMutex {
protected:
    bool LeavesOnAnotherThread() const override { return true; }
};

TEST_F(ProcessMutexLeftOnAnotherThread, IsGivenBackAndTheSecondProcessEnters) {
    ASSERT_EQ(::write(release_, "r", 1), 1);
    EXPECT_EQ(attempt_.wait_for(10s), std::future_status::ready) << "a leave from another thread gave nothing back";
    int status = 0;
    ASSERT_EQ(::waitpid(holder_, &status, 0), holder_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ProcessMutex, HolderKilledWithSigkillReleasesTheLock) {
    ASSERT_EQ(::kill(holder_, SIGKILL), 0);
    ASSERT_EQ(::waitpid(holder_, nullptr, 0), holder_);
    EXPECT_EQ(attempt_.wait_for(10s), std::future_status::ready) << "a dead holder kept the process mutex";
}

}  // namespace
}  // namespace quelt::test
