// The platform services behind the callback slots. Each platform has its own
// files (file_posix.cpp / file_win.cpp, clock_*, random_*, lock_*) with these
// same functions; CMake picks one set.
#ifndef QUELT_CALLBACKS_PLATFORM_H
#define QUELT_CALLBACKS_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace quelt {

enum class StoreOpen {
    kReadWrite,  // "rb+": the file must exist
    kCreate,     // "wb+": create or truncate; left readable and writable by its owner only
    kReadOnly,   // "rb": the file must exist
    kReadSecret, // "rb", and refused (EPERM) when its rights reach beyond its owner: a custody key file
};

// Opens a key-store file as a binary stream. A final symbolic link is never
// followed, and only a regular file owned by the process's user is opened:
// anything else gives null with errno ELOOP (a link) or EPERM. On POSIX an
// existing file whose rights reach beyond its owner is narrowed to
// owner-only, with a log line (on Windows the next write, which replaces the
// file by a new owner-only one, narrows it), except for kReadSecret, which
// refuses such a file. Null, with errno set, when the open failed.
std::FILE* OpenKeyStoreStream(const char* path, StoreOpen how);

// Renames from over to (replacing it as one step, never through a link at
// to) and flushes the folder, so the rename survives a power cut. 0 on
// success; otherwise an errno value, which errno holds too.
int ReplaceKeyStoreFile(const char* from, const char* to);

// Whether both paths name one existing file, links followed.
bool IsSameFile(const char* a, const char* b);

// The file's device and id, size and modification time in nanoseconds;
// false when it cannot be had (a missing file, say).
bool FileFingerprint(const char* path, std::uint64_t out[4]);

// Hands what the stream has written to the device (fsync), so that a copy
// of the key store is whole on disk before the next one is rewritten.
// 0 on success.
int SyncToDevice(std::FILE* stream);

// Opens a file for reading in text mode ("r"); null when it cannot be read.
std::FILE* OpenForReading(const char* path);

// Local broken-down time of a 64-bit calendar time, with the argument order
// and result of _localtime64_s: 0 on success, an errno value otherwise.
int LocalTime64(std::tm* result, const std::int64_t* time);

// Asks OpenSSL's generator to gather entropy (RAND_poll, or RAND_screen on Windows).
void GatherEntropy();

// memset_s with the C11 Annex K contract: zero is returned when count bytes of
// dest were set; the store is never optimised away.
int SecureFill(void* dest, std::size_t destSize, int value, std::size_t count);

}  // namespace quelt

#endif
