// A new custody key file for file: custody: 32 bytes from the system's
// random source, in a file that was not there before and that only its
// owner may read or write (key_file_posix.cpp / key_file_win.cpp make it).
#ifndef QUELT_TOOL_KEY_FILE_H
#define QUELT_TOOL_KEY_FILE_H

#include <cstddef>
#include <string>

namespace quelt::tool {

constexpr std::size_t kKeyFileBytes = 32;

enum class NewFile { kMade, kExists, kFailed };

// Makes the key file at path; never replaces or writes through what is
// there. kFailed with reason set when no random bytes came or the file could
// not be written (nothing is left at path then).
NewFile MakeKeyFile(const std::string& path, std::string* reason);

// Makes the key file at path (absolute) for command and says on standard
// error where it belongs, or prints why it was not made. An exit code:
// kExitKeyStore when something is at path already or it could not be written.
int NewKeyFile(const char* command, const std::string& path);

// key_file_*.cpp

// Creates path exclusively (not through a link), owner-only from the moment
// it exists, and writes and flushes the count bytes. kExists when anything is
// at path already; kFailed with reason set otherwise, the file removed.
NewFile WriteNewOwnerOnlyFile(const std::string& path, const unsigned char* bytes, std::size_t count,
                              std::string* reason);

// Removes a key file that MakeKeyFile made and nothing came to use.
void RemoveKeyFile(const std::string& path);

}  // namespace quelt::tool

#endif
