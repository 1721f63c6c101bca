// What the Windows side of child_process.h offers to tests that start
// processes their own way (with pipes, say).
#ifndef QUELT_TEST_SPAWN_WIN_H
#define QUELT_TEST_SPAWN_WIN_H

#include <string>
#include <vector>

namespace testsupport {

// The command line for CreateProcess: program and args, each quoted so that
// the child's C runtime splits the line back into the same arguments.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace testsupport

#endif
