// A child process that holds a lock for a test: the test program starts
// itself again with a filter that runs only the child's role. The child sets
// the event "<prefix>-held" once it holds the lock, and leaves it when the
// parent sets "<prefix>-release" (or dies holding it, when that is its part).
#ifndef QUELT_TESTS_WINDOWS_HOLDING_CHILD_H
#define QUELT_TESTS_WINDOWS_HOLDING_CHILD_H

#include <windows.h>

#include <cstdlib>
#include <string>

#include "child_process.h"

namespace testsupport {

constexpr const char* kHolderEventsVariable = "QUELT_HOLDER_EVENTS";
constexpr const char* kHolderArgumentVariable = "QUELT_HOLDER_ARGUMENT";
constexpr DWORD kHolderWaitMs = 20000;

inline std::string HolderEvent(const std::string& prefix, const char* what) { return prefix + "-" + what; }

// The child's side. A process that no parent started as a holder is not one.
class HolderRole {
public:
    HolderRole()
        : argument_(std::getenv(kHolderArgumentVariable)), events_(std::getenv(kHolderEventsVariable)) {
        if (!IsChild()) return;
        held_ = OpenEventA(EVENT_MODIFY_STATE, FALSE, HolderEvent(events_, "held").c_str());
        release_ = OpenEventA(SYNCHRONIZE, FALSE, HolderEvent(events_, "release").c_str());
    }
    ~HolderRole() {
        if (held_ != nullptr) CloseHandle(held_);
        if (release_ != nullptr) CloseHandle(release_);
    }
    HolderRole(const HolderRole&) = delete;
    HolderRole& operator=(const HolderRole&) = delete;

    bool IsChild() const { return argument_ != nullptr && events_ != nullptr; }
    bool HasEvents() const { return held_ != nullptr && release_ != nullptr; }
    // What the parent handed over: the child's part, or the path of its lock.
    std::string Argument() const { return argument_ != nullptr ? argument_ : ""; }
    void Held() const { SetEvent(held_); }
    bool WaitForRelease() const { return WaitForSingleObject(release_, kHolderWaitMs) == WAIT_OBJECT_0; }

private:
    const char* argument_;
    const char* events_;
    HANDLE held_ = nullptr;
    HANDLE release_ = nullptr;
};

// The parent's side: the events, and the child, which is released and
// waited for when this goes.
class HoldingChild {
public:
    explicit HoldingChild(const std::string& name)
        : prefix_(name + "-" + std::to_string(GetCurrentProcessId())),
          held_(CreateEventA(nullptr, TRUE, FALSE, HolderEvent(prefix_, "held").c_str())),
          release_(CreateEventA(nullptr, TRUE, FALSE, HolderEvent(prefix_, "release").c_str())) {}
    ~HoldingChild() {
        Release();
        Wait();
        CloseHandle(held_);
        CloseHandle(release_);
    }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    // Starts the test program again running only the test role, hands it
    // argument, and waits until it holds. False when it never did.
    bool Start(const std::string& role, const std::string& argument) {
        if (held_ == nullptr || release_ == nullptr) return false;
        ResetEvent(held_);
        ResetEvent(release_);
        SetEnvironmentVariableA(kHolderArgumentVariable, argument.c_str());
        SetEnvironmentVariableA(kHolderEventsVariable, prefix_.c_str());
        child_ = StartChild(SelfPath(), {"--gtest_filter=" + role});
        SetEnvironmentVariableA(kHolderArgumentVariable, nullptr);
        SetEnvironmentVariableA(kHolderEventsVariable, nullptr);
        return child_.id >= 0 && WaitForSingleObject(held_, kHolderWaitMs) == WAIT_OBJECT_0;
    }
    void Release() const { SetEvent(release_); }
    // The child's exit code (-1 when it crashed or was never started).
    int Wait() { return child_.id >= 0 ? WaitChild(&child_) : -1; }
    bool Kill(UINT code) const {
        return child_.id >= 0 && TerminateProcess(reinterpret_cast<HANDLE>(child_.id), code) != 0;
    }

private:
    std::string prefix_;
    HANDLE held_;
    HANDLE release_;
    Child child_;
};

}  // namespace testsupport

#endif
