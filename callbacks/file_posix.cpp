// File services on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "callbacks/platform.h"

namespace quelt {

std::FILE* OpenKeyStoreStream(const char* path, bool create) {
    if (!create) return std::fopen(path, "rb+");
    // The file is about to hold keys: readable and writable by its owner only,
    // from the moment it exists (fopen would create it with the umask's
    // rights), and also when an existing copy, say one copied with wider
    // rights, is rewritten.
    // Rights first, truncation second: nothing is lost if the open fails on the
    // way. A file system without Unix rights refuses fchmod; the file is then
    // as private as that file system makes it.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return nullptr;
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    std::FILE* stream = ::ftruncate(fd, 0) == 0 ? ::fdopen(fd, "wb+") : nullptr;
    if (stream == nullptr) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return stream;
}

int SyncToDevice(std::FILE* stream) { return ::fsync(::fileno(stream)); }

std::FILE* OpenForReading(const char* path) { return std::fopen(path, "r"); }

std::FILE* OpenLogForAppend(const char* path) { return std::fopen(path, "a"); }

}  // namespace quelt
