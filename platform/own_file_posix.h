// Files that only their owner uses, on POSIX systems: the key-store copies,
// the store lock, the process mutex's lock file and the log file
// (platform/own_file_posix.cpp).
#ifndef QUELT_PLATFORM_OWN_FILE_POSIX_H
#define QUELT_PLATFORM_OWN_FILE_POSIX_H

#include <sys/stat.h>

namespace quelt {

// Opens path with flags (and mode for a new file) without following a final
// link and without waiting on a FIFO, and keeps it only when it is a regular
// file of the process's user. The descriptor, with *info filled; or -1 with errno set: what open gave (ELOOP for a link), or EPERM
// for a file that is not ours, *refusal (when not null) saying why.
int OpenOwnFile(const char* path, int flags, mode_t mode, struct stat* info, const char** refusal);

}  // namespace quelt

#endif
