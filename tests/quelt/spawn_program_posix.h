// Starting a program with posix_spawn for the tests that wire its
// descriptors themselves (a held standard input, a pseudo-terminal).
#ifndef QUELT_TEST_SPAWN_PROGRAM_POSIX_H
#define QUELT_TEST_SPAWN_PROGRAM_POSIX_H

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace quelt::test {

// Starts program with args (args[0] is not the program) and exactly
// environment, its descriptors as actions say and with attributes (may be
// null). The process id, or -1 when it could not start.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                   std::vector<std::string> environment, const posix_spawn_file_actions_t* actions,
                   const posix_spawnattr_t* attributes);

}  // namespace quelt::test

#endif
