// The log file on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "log/log_file.h"

namespace quelt {
namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
// O_NOFOLLOW: a link planted at the path would send our lines wherever it
// points. O_NONBLOCK: a planted FIFO must not hang the open; it is cleared
// once the file is known to be a regular one.
constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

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

const char* RefusalOf(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return kNotRegular;
    if (info.st_uid != ::geteuid()) return "owned by another user";
    if (info.st_nlink != 1) return "a file with a second name (a hard link)";
    return nullptr;
}

LogFile Refuse(int fd, const char* why) {
    ::close(fd);
    return {nullptr, why};
}

}  // namespace

LogFile OpenLogFile(const char* path) {
    bool created = false;
    int fd = ::open(path, kFlags);
    if (fd < 0 && errno == ENOENT) {
        // Only a file made here is given its rights: a file of the user's own keeps theirs.
        fd = ::open(path, kFlags | O_CREAT | O_EXCL, kOwnerOnly);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST) fd = ::open(path, kFlags);  // another writer made it meanwhile
    }
    if (fd < 0) return {nullptr, RefusalOfError(errno)};

    struct stat info;
    if (::fstat(fd, &info) != 0) return Refuse(fd, nullptr);
    if (const char* refusal = RefusalOf(info)) return Refuse(fd, refusal);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Refuse(fd, nullptr);
    // The umask may have taken the owner's own rights away; it never adds any.
    if (created) ::fchmod(fd, kOwnerOnly);

    std::FILE* stream = ::fdopen(fd, "a");
    if (stream == nullptr) return Refuse(fd, nullptr);
    return {stream, nullptr};
}

// O_APPEND puts each write at the end as one step; the line is one write,
// made when the stream is closed.
void AppendAndClose(std::FILE* stream, const char* line) {
    std::fputs(line, stream);
    std::fclose(stream);
}

}  // namespace quelt
