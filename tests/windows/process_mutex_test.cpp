// The process mutex across two processes: the test program starts itself again
// as the child, which takes the named semaphore and holds it or dies with it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "callbacks/lock_win.h"
#include "callbacks/services.h"
#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kRoleVariable = "QUELT_MUTEX_CHILD";
constexpr const char* kEventsVariable = "QUELT_MUTEX_EVENTS";

std::string EventName(const std::string& prefix, const char* what) { return prefix + "-" + what; }

// The child's part, run only when the parent set the role.
TEST(ProcessMutexChild, Role) {
    const char* role = std::getenv(kRoleVariable);
    const char* events = std::getenv(kEventsVariable);
    if (role == nullptr || events == nullptr) GTEST_SKIP() << "runs only as a child of the tests below";
    HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, EventName(events, "held").c_str());
    HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, EventName(events, "release").c_str());
    ASSERT_NE(held, nullptr);
    ASSERT_NE(release, nullptr);
    void* mutex = nullptr;
    ASSERT_EQ(quelt::makeProcessMutex(&mutex), 1);
    quelt::enterProcessMutex(mutex);
    SetEvent(held);
    // Dying with the semaphore taken, as a crashed holder would.
    if (std::string(role) == "die") ExitProcess(0);
    EXPECT_EQ(WaitForSingleObject(release, 20000), WAIT_OBJECT_0);
    quelt::leaveProcessMutex(mutex);
    quelt::dropProcessMutex(mutex);
}

class ProcessMutex : public ::testing::Test {
protected:
    void SetUp() override {
        prefix_ = "quelt-mutex-test-" + std::to_string(GetCurrentProcessId());
        held_ = CreateEventA(nullptr, TRUE, FALSE, EventName(prefix_, "held").c_str());
        release_ = CreateEventA(nullptr, TRUE, FALSE, EventName(prefix_, "release").c_str());
        ASSERT_NE(held_, nullptr);
        ASSERT_NE(release_, nullptr);
        ASSERT_EQ(quelt::makeProcessMutex(&mutex_), 1);
    }

    void TearDown() override {
        SetEvent(release_);
        if (child_.id >= 0) testsupport::WaitChild(&child_);
        quelt::dropProcessMutex(mutex_);
        CloseHandle(held_);
        CloseHandle(release_);
        quelt::SetProcessMutexWaitMs(quelt::kProcessMutexWaitMs);
    }

    // Starts the child in role and waits until it holds the semaphore.
    void StartHolder(const char* role) {
        SetEnvironmentVariableA(kRoleVariable, role);
        SetEnvironmentVariableA(kEventsVariable, prefix_.c_str());
        child_ = testsupport::StartChild(testsupport::SelfPath(), {"--gtest_filter=ProcessMutexChild.Role"});
        SetEnvironmentVariableA(kRoleVariable, nullptr);
        SetEnvironmentVariableA(kEventsVariable, nullptr);
        ASSERT_GE(child_.id, 0);
        ASSERT_EQ(WaitForSingleObject(held_, 20000), WAIT_OBJECT_0);
    }

    std::string prefix_;
    HANDLE held_ = nullptr;
    HANDLE release_ = nullptr;
    void* mutex_ = nullptr;
    testsupport::Child child_;
};

TEST_F(ProcessMutex, SecondProcessIsKeptOutUntilTheHolderLeaves) {
    StartHolder("hold");
    auto attempt = std::async(std::launch::async, [this] { quelt::enterProcessMutex(mutex_); });
    EXPECT_EQ(attempt.wait_for(300ms), std::future_status::timeout);
    SetEvent(release_);
    EXPECT_EQ(attempt.wait_for(10s), std::future_status::ready);
    quelt::leaveProcessMutex(mutex_);
    EXPECT_EQ(testsupport::WaitChild(&child_), 0);
}

// A semaphore is not given back when its holder dies: the wait ends at its
// limit, the waiter goes on as holder, and its leave makes the lock whole again.
TEST_F(ProcessMutex, HolderThatDiesIsTakenOverAfterTheWaitLimit) {
    quelt::SetProcessMutexWaitMs(400);
    StartHolder("die");
    EXPECT_EQ(testsupport::WaitChild(&child_), 0);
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
