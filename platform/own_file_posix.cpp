#include "platform/own_file_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quelt {
namespace {

int Fail(int fd, int error) {
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

int OpenOwnFile(const char* path, int flags, mode_t mode, struct stat* info, const char** refusal) {
    if (refusal != nullptr) *refusal = nullptr;
    // O_NOFOLLOW: a link planted at the path would send us wherever it
    // points. O_NONBLOCK: a planted FIFO must not hang the open; on the
    // regular file that is kept, it changes nothing, so it stays.
    const int fd = ::open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) return -1;
    if (::fstat(fd, info) != 0) return Fail(fd, errno);
    if (!S_ISREG(info->st_mode) || info->st_uid != ::geteuid()) {
        if (refusal != nullptr) *refusal = !S_ISREG(info->st_mode) ? "not a regular file" : "owned by another user";
        return Fail(fd, EPERM);
    }
    return fd;
}

}  // namespace quelt
