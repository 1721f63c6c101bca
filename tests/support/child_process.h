// Starting child processes for tests that need more than one process: the test
// program runs itself again with arguments that pick a child role.
#ifndef QUELT_TEST_CHILD_PROCESS_H
#define QUELT_TEST_CHILD_PROCESS_H

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct Child {
    std::intptr_t id = -1;  // process id, or the process handle on Windows; -1 when not started
};

// The path of the running program.
std::string SelfPath();

// Starts program with args (args[0] is not the program). Child.id is -1 on failure.
Child StartChild(const std::string& program, const std::vector<std::string>& args);

// Waits for the child; its exit code, or -1 when it did not exit normally.
int WaitChild(Child* child);

// StartChild then WaitChild.
int RunChild(const std::string& program, const std::vector<std::string>& args);

}  // namespace testsupport

#endif
