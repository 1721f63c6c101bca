// Runs the built quelt binary as a user would: arguments, standard input
// through a pipe, standard output and standard error captured apart.
#ifndef QUELT_TESTS_QUELT_PROCESS_H
#define QUELT_TESTS_QUELT_PROCESS_H

#include <string>
#include <vector>

namespace quelt::test {

struct RunResult {
    int exitCode = -1;  // 128 + signal number when a signal ended it (POSIX)
    std::string out;
    std::string err;
};

// Environment changes: "NAME=value" sets a variable, "NAME" alone removes it.
using EnvChanges = std::vector<std::string>;

// The environment of this process with the changes applied.
std::vector<std::string> MakeEnvironment(const EnvChanges& changes);

// Points every per-user directory that quelt looks at into root, and removes
// QUELT_STORE, so that defaults never reach the real user's files.
EnvChanges IsolatedUserDirectories(const std::string& root);

// Runs program with args; input is written to its standard input, which is then closed.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                     const std::vector<std::string>& environment);

// The quelt binary under test.
const char* QueltBinary();

// directory + the platform's separator + name, as quelt joins them.
std::string JoinPath(const std::string& directory, const std::string& name);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// Writes a new file that only this user may read or write (mode 0600; an
// owner-only security descriptor on Windows), as a custody key file must be.
void WriteOwnerOnlyFile(const std::string& path, const std::string& content);

// A fresh directory under $QUELT_TEST_TMP.
std::string MakeTempDirectory();

}  // namespace quelt::test

#endif
