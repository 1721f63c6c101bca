// The lock slots of the registered table, within one process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "system_fixture.h"

namespace quelt::test {
namespace {

using namespace std::chrono_literals;
using LockCallbacks = SystemTest;

// Whether the attempt finished within a generous time: used only to tell "blocked" from "ran".
bool FinishesSoon(std::future<void>& attempt) { return attempt.wait_for(10s) == std::future_status::ready; }
// A pass costs the full 200 ms, since only a timeout counts as blocked. Callers then release the
// lock and expect FinishesSoon, which shows that the attempt was waiting for that lock.
bool StillBlocked(std::future<void>& attempt) { return attempt.wait_for(200ms) == std::future_status::timeout; }

TEST_F(LockCallbacks, MakeRefusesANullOrOccupiedSlot) {
    int marker = 0;
    void* occupied = &marker;
    // A slot that already holds a pointer is refused with 0 and left as it was, so a live handle
    // is never overwritten. Success is 1.
    for (auto make : {table_.makeThreadMutex, table_.makeProcessMutex}) {
        EXPECT_EQ(make(nullptr), 0);
        EXPECT_EQ(make(&occupied), 0);
        EXPECT_EQ(occupied, &marker);
    }
}

TEST_F(LockCallbacks, ThreadMutexIsReentrantAndExcludesOtherThreads) {
    void* mutex = nullptr;
    ASSERT_EQ(table_.makeThreadMutex(&mutex), 1);
    ASSERT_NE(mutex, nullptr);
    table_.enterThreadMutex(mutex);
    table_.enterThreadMutex(mutex);  // the owner does not block itself
    std::atomic<bool> entered{false};
    // std::launch::async forces a real thread. A deferred task would make wait_for return
    // deferred, which is neither ready nor timeout, and both helpers would answer false.
    auto other = std::async(std::launch::async, [&] {
        table_.enterThreadMutex(mutex);
        entered = true;
        table_.leaveThreadMutex(mutex);
    });
    // Two enters need two leaves: this one takes the holds from 2 to 1, so the other thread must
    // still wait.
    table_.leaveThreadMutex(mutex);
    EXPECT_TRUE(StillBlocked(other));  // still held once
    EXPECT_FALSE(entered);
    table_.leaveThreadMutex(mutex);
    EXPECT_TRUE(FinishesSoon(other));
    EXPECT_TRUE(entered);
    table_.dropThreadMutex(mutex);
}

TEST_F(LockCallbacks, ProcessMutexHandlesExcludeEachOtherAndThreadsOnOneHandle) {
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(table_.makeProcessMutex(&first), 1);
    ASSERT_EQ(table_.makeProcessMutex(&second), 1);
    ExpectProcessMutexKeepsOut(first, second);
    ExpectProcessMutexKeepsOut(first, first);
    table_.dropProcessMutex(second);
    table_.dropProcessMutex(first);
}

TEST_F(LockCallbacks, ExtraLeaveDoesNotLetTwoHoldersIn) {
    void* mutex = nullptr;
    ASSERT_EQ(table_.makeProcessMutex(&mutex), 1);
    // Nothing has entered yet, so this leave has no partner. If it were counted, 1 + 1 = 2 would
    // let two threads in at once.
    table_.leaveProcessMutex(mutex);  // the count never rises above one
    ExpectProcessMutexKeepsOut(mutex, mutex);
    table_.dropProcessMutex(mutex);
}

// A null handle touches no lock: it neither waits on one that is held nor
// releases it, as a null taken for "the" process mutex would.
TEST_F(LockCallbacks, NullHandlesFromAnotherThreadNeitherWaitOnNorReleaseAHeldLock) {
    void* thread = nullptr;
    void* process = nullptr;
    void* other = nullptr;
    ASSERT_EQ(table_.makeThreadMutex(&thread), 1);
    ASSERT_EQ(table_.makeProcessMutex(&process), 1);
    ASSERT_EQ(table_.makeProcessMutex(&other), 1);
    table_.enterThreadMutex(thread);
    table_.enterProcessMutex(process);

    // The calls run on a second thread because the thread mutex is reentrant: on the owning
    // thread, a null taken for the held mutex would enter without waiting and go unnoticed.
    auto nulls = std::async(std::launch::async, [this] {
        table_.enterThreadMutex(nullptr);
        table_.leaveThreadMutex(nullptr);
        table_.dropThreadMutex(nullptr);
        table_.enterProcessMutex(nullptr);
        table_.leaveProcessMutex(nullptr);
        table_.dropProcessMutex(nullptr);
        EXPECT_EQ(services_.enterFileLock(nullptr), 0);
        services_.leaveFileLock(nullptr);
        services_.dropFileLock(nullptr);
    });
    EXPECT_TRUE(FinishesSoon(nulls));

    // Shows that the null calls released nothing: the contender must block until the real holder
    // leaves. That leave runs on the test's own thread, the one that entered, as a thread mutex
    // requires.
    auto stillHeld = [](auto enter, auto leave, void* held, void* contender) {
        auto attempt = std::async(std::launch::async, [=] {
            enter(contender);
            leave(contender);
        });
        EXPECT_TRUE(StillBlocked(attempt));
        leave(held);
        EXPECT_TRUE(FinishesSoon(attempt));
    };
    stillHeld(table_.enterThreadMutex, table_.leaveThreadMutex, thread, thread);
    // The contender uses a second handle, so the lock is tested between handles too.
    stillHeld(table_.enterProcessMutex, table_.leaveProcessMutex, process, other);
    table_.dropProcessMutex(other);
    table_.dropProcessMutex(process);
    table_.dropThreadMutex(thread);
}

}  // namespace
}  // namespace quelt::test
