// The process mutex across two processes: the test program starts itself again
// as the child, which takes the named semaphore and holds it or dies with it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "callbacks/lock_win.h"
#include "callbacks/services.h"
#include "holding_child.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The child's part, run only when the parent started it as a holder.
TEST(ProcessMutexChild, Role) {
    const testsupport::HolderRole role;
    if (!role.IsChild()) GTEST_SKIP() << "runs only as a child of the tests below";
    ASSERT_TRUE(role.HasEvents());
    void* mutex = nullptr;
    ASSERT_EQ(quelt::makeProcessMutex(&mutex), 1);
    quelt::enterProcessMutex(mutex);
    role.Held();
    // Dying with the semaphore taken, as a crashed holder would.
    if (role.Argument() == "die") ExitProcess(0);
    EXPECT_TRUE(role.WaitForRelease());
    quelt::leaveProcessMutex(mutex);
    quelt::dropProcessMutex(mutex);
}

class ProcessMutex : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(quelt::makeProcessMutex(&mutex_), 1); }

    void TearDown() override {
        quelt::dropProcessMutex(mutex_);
        quelt::SetProcessMutexWaitMs(quelt::kProcessMutexWaitMs);
    }

    // Starts the child in part ("hold" or "die") and waits until it holds the semaphore.
    void StartHolder(const char* part) { ASSERT_TRUE(child_.Start("ProcessMutexChild.Role", part)); }

    void* mutex_ = nullptr;
    testsupport::HoldingChild child_{"quelt-mutex-test"};
};

TEST_F(ProcessMutex, SecondProcessIsKeptOutUntilTheHolderLeaves) {
    StartHolder("hold");
    auto attempt = std::async(std::launch::async, [this] { quelt::enterProcessMutex(mutex_); });
    EXPECT_EQ(attempt.wait_for(300ms), std::future_status::timeout);
    child_.Release();
    EXPECT_EQ(attempt.wait_for(10s), std::future_status::ready);
    quelt::leaveProcessMutex(mutex_);
    EXPECT_EQ(child_.Wait(), 0);
}

// A semaphore is not given back when its holder dies: the wait ends at its
// limit, the waiter goes on as holder, and its leave makes the lock whole again.
TEST_F(ProcessMutex, HolderThatDiesIsTakenOverAfterTheWaitLimit) {
    quelt::SetProcessMutexWaitMs(400);
    StartHolder("die");
    EXPECT_EQ(child_.Wait(), 0);
    const auto start = Clock::now();
    quelt::enterProcessMutex(mutex_);
    EXPECT_GE(Clock::now() - start, 350ms);
    quelt::leaveProcessMutex(mutex_);
    const auto again = Clock::now();
    quelt::enterProcessMutex(mutex_);
    EXPECT_LT(Clock::now() - again, 350ms);
    quelt::leaveProcessMutex(mutex_);
}

}  // namespace
