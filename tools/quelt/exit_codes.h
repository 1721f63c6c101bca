// The exit codes of quelt, one per kind of failure, so that scripts can tell
// them apart. docs/quelt.md lists them.
#ifndef QUELT_TOOL_EXIT_CODES_H
#define QUELT_TOOL_EXIT_CODES_H

namespace quelt::tool {

enum ExitCode : int {
    kExitOk = 0,
    kExitInputOutput = 1,      // standard input unreadable or standard output unwritable
    kExitUsage = 2,            // wrong command line
    kExitKeyStore = 3,         // the key store could not be set up, read, rotated or released
    kExitDecryptRefused = 4,   // the Base64 text was refused
    kExitEncryptFailed = 5,    // the text could not be encrypted
    kExitEmptyText = 6,        // encrypt was given an empty text without --empty
    kExitLockWait = 7,         // another process kept the store lock for longer than --wait
};

}  // namespace quelt::tool

#endif
