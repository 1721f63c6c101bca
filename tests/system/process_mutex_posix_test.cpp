// The process mutex across processes: a second process is kept out, and a
// holder that dies gives the lock back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "system_fixture.h"

namespace quelt::test {
namespace {

using namespace std::chrono_literals;
using ProcessMutex = SystemTest;

// Forks a child that takes the process mutex, reports through a pipe, then
// waits until it is told to leave (or killed).
pid_t ForkHolder(const CallbackTable& table, int* holdingFd, int* releaseFd) {
    int holding[2], release[2];
    if (::pipe(holding) != 0 || ::pipe(release) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        void* mutex = nullptr;
        if (table.makeProcessMutex(&mutex) != 1) ::_exit(2);
        table.enterProcessMutex(mutex);
        char byte = 'h';
        if (::write(holding[1], &byte, 1) != 1) ::_exit(3);
        if (::read(release[0], &byte, 1) != 1) ::_exit(4);
        table.leaveProcessMutex(mutex);
        table.dropProcessMutex(mutex);
        ::_exit(0);
    }
    ::close(holding[1]);
    ::close(release[0]);
    *holdingFd = holding[0];
    *releaseFd = release[1];
    return child;
}

std::future<void> TryEnter(const CallbackTable& table, void* mutex) {
    return std::async(std::launch::async, [&table, mutex] {
        table.enterProcessMutex(mutex);
        table.leaveProcessMutex(mutex);
    });
}

TEST_F(ProcessMutex, SecondProcessWaitsForTheHolder) {
    int holding, release;
    const pid_t child = ForkHolder(table_, &holding, &release);
    ASSERT_GT(child, 0);
    char byte;
    ASSERT_EQ(::read(holding, &byte, 1), 1);
    void* mutex = nullptr;
    ASSERT_EQ(table_.makeProcessMutex(&mutex), 1);
    auto attempt = TryEnter(table_, mutex);
    EXPECT_EQ(attempt.wait_for(300ms), std::future_status::timeout);
    ASSERT_EQ(::write(release, "r", 1), 1);
    EXPECT_EQ(attempt.wait_for(10s), std::future_status::ready);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    table_.dropProcessMutex(mutex);
    ::close(holding);
    ::close(release);
}

TEST_F(ProcessMutex, HolderKilledWithSigkillReleasesTheLock) {
    int holding, release;
    const pid_t child = ForkHolder(table_, &holding, &release);
    ASSERT_GT(child, 0);
    char byte;
    ASSERT_EQ(::read(holding, &byte, 1), 1);
    void* mutex = nullptr;
    ASSERT_EQ(table_.makeProcessMutex(&mutex), 1);
    auto attempt = TryEnter(table_, mutex);
    EXPECT_EQ(attempt.wait_for(300ms), std::future_status::timeout);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const bool obtained = attempt.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(obtained) << "a dead holder kept the process mutex";
    if (!obtained) std::_Exit(1);  // the waiting thread would never end
    table_.dropProcessMutex(mutex);
    ::close(holding);
    ::close(release);
}

}  // namespace
}  // namespace quelt::test
