// The log file on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "log/log_file.h"
#include "platform/own_file_posix.h"

namespace quelt {
namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
constexpr int kFlags = O_WRONLY | O_APPEND;

constexpr const char* kNotRegular = "not a regular file";

// Why an open that failed with error was a refusal, or null for a plain failure.
const char* RefusalOfError(int error) {
    switch (error) {
        case ELOOP: return "a symbolic link, which is never followed";
        case ENXIO: return kNotRegular;  // a FIFO without a reader, or a device that is not there
        case EISDIR: return kNotRegular;
        default: return nullptr;
    }
}

const char* Refuse(int fd, const char* why) {
    ::close(fd);
    return why;
}

}  // namespace

const char* AppendLogLine(const char* path, const char* line, std::size_t length) {
    struct stat info;
    const char* refusal = nullptr;
    bool created = false;
    int fd = OpenOwnFile(path, kFlags, 0, &info, &refusal);
    if (fd < 0 && errno == ENOENT) {
        // Only a file made here is given its rights: a file of the user's own keeps theirs.
        fd = OpenOwnFile(path, kFlags | O_CREAT | O_EXCL, kOwnerOnly, &info, &refusal);
        created = fd >= 0;
        // Another writer made it meanwhile.
        if (fd < 0 && errno == EEXIST) fd = OpenOwnFile(path, kFlags, 0, &info, &refusal);
    }
    if (fd < 0) return refusal != nullptr ? refusal : RefusalOfError(errno);
    if (info.st_nlink != 1) return Refuse(fd, "a file with a second name (a hard link)");
    // The umask may have taken the owner's own rights away; it never adds any.
    if (created) ::fchmod(fd, kOwnerOnly);

    // O_APPEND puts each write at the end as one step, and the line is one
    // write: no stream, whose buffer would only copy it once more.
    while (length > 0) {
        const ssize_t written = ::write(fd, line, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        line += written;
        length -= static_cast<std::size_t>(written);
    }
    ::close(fd);
    return nullptr;
}

}  // namespace quelt
