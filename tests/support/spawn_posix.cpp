/*
 * Starts programs with posix_spawn and collects their exit codes. A started child's process id
 * travels in Child until WaitChild reaps it. The child gets this process's current environment,
 * including variables set by the tests.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "child_process.h"

extern char** environ;

namespace testsupport {

std::string SelfPath() {
    char path[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    return std::string(path, static_cast<std::size_t>(n));
}

Child StartChild(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = -1;
    Child child;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0) child.id = pid;
    return child;
}

int WaitChild(Child* child) {
    if (child->id < 0) return -1;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(static_cast<pid_t>(child->id), &status, 0);
    } while (done < 0 && errno == EINTR);
    // The id is spent once waited for; a second wait returns -1 instead of waiting on a reused id.
    child->id = -1;
    if (done < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int RunChild(const std::string& program, const std::vector<std::string>& args) {
    Child child = StartChild(program, args);
    return WaitChild(&child);
}

}  // namespace testsupport
