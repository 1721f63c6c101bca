// Crash tests: a child process killed at one file call after another, and
// the store checked after each kill. POSIX only (fork, SIGKILL).
#ifndef QUELT_TEST_FILE_CALL_KILLS_POSIX_H
#define QUELT_TEST_FILE_CALL_KILLS_POSIX_H

#include <functional>

namespace testsupport {

// Runs body in a forked child; its exit code, or -signal when it was killed.
int InChild(const std::function<int()>& body);

// Runs work in a child that is killed at its first file call of the wrapped
// table, then in one killed at its second, and so on, until a child gets
// through every call: prepare() runs before each child, check(n) here after
// the kill at call n. Stops at the first failure; gives the number of kills.
int KillAtEveryFileCall(const std::function<void()>& prepare, const std::function<int()>& work,
                        const std::function<void(int)>& check);

}  // namespace testsupport

#endif
