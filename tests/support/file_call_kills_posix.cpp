/*
 * Forks a child for each round of work and kills it at a chosen wrapped file call, one call
 * further each time. The target number is set in the parent before the fork, so the child inherits
 * it. The hook is installed in the child alone, so prepare and check run in the parent unharmed.
 */
#include "file_call_kills_posix.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "wrapped_table.h"

namespace testsupport {
namespace {

int gKillAt = 0;

void KillAtFileCall(int count) {
    if (count == gKillAt) ::raise(SIGKILL);
}

}  // namespace

int InChild(const std::function<int()>& body) {
    // Empties stdio buffers first, or the child could write the same pending output again.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

int KillAtEveryFileCall(const std::function<void()>& prepare, const std::function<int()>& work,
                        const std::function<void(int)>& check) {
    int kills = 0;
    for (gKillAt = 1;; ++gKillAt) {
        prepare();
        const int code = InChild([&] {
            ResetCounts();
            CurrentFaults().beforeFileCall = KillAtFileCall;
            return work();
        });
        // If work makes three file calls, children die at 1, 2 and 3; the fourth exits 0 and the
        // result is 3.
        if (code == 0) return kills;
        if (code != -SIGKILL) {
            ADD_FAILURE() << "the child failed (exit " << code << ") before file call " << gKillAt;
            return kills;
        }
        ++kills;
        check(gKillAt);
        if (::testing::Test::HasFatalFailure()) return kills;
    }
}

}  // namespace testsupport
