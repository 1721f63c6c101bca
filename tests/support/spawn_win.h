// What the Windows side of child_process.h offers to tests that start
// processes their own way (with pipes, say).
#ifndef QUELT_TEST_SPAWN_WIN_H
#define QUELT_TEST_SPAWN_WIN_H

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// The command line for CreateProcess: program and args, each quoted so that
// the child's C runtime splits the line back into the same arguments.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args);

// Calls start (a CreateProcess of program) and gives its result. Wine's
// CreateProcess now and then fails under load with ERROR_INTERNAL_ERROR
// (1359) and works on the next call: that error alone is tried once more,
// with a line on standard error that says so. The last error stays as start
// left it.
bool StartRetryingOnce(const std::string& program, const std::function<bool()>& start);

}  // namespace testsupport

#endif
