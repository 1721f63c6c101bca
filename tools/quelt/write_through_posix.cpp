// The result written through what is at -o's path on POSIX systems: a
// character device, a FIFO, or one of quelt's own descriptors by its name in
// /proc/self/fd or /dev/fd, as a shell's redirection would write them.
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace quelt::tool {
namespace {

// Links followed at most, as the kernel's own bound.
constexpr int kMostLinks = 40;

bool SameObject(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Compared as objects, not only as names: /dev/fd, /proc/self/fd and
// /proc/<pid>/fd are one folder, and so is any link to it. The names stand
// for it even where /proc is not mounted, so that /dev/stdout is never taken
// for a link to replace.
bool IsOwnDescriptorFolder(const std::string& folder) {
    for (const char* name : {"/dev/fd", "/proc/self/fd", "/proc/thread-self/fd"})
        if (folder == name) return true;
    struct stat at;
    if (stat(folder.c_str(), &at) != 0) return false;
    for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat info;
        if (stat(own, &info) == 0 && SameObject(at, info)) return true;
    }
    return false;
}

int DescriptorNumber(const std::string& name) {
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(name);
}

// The descriptor that path names through the descriptor folder, following
// links to it (/dev/stdout -> /proc/self/fd/1); -1 when it names none. A
// name there is itself a link, to the descriptor's file or to "pipe:[...]",
// so it is recognised by its folder before it would be followed.
int NamedDescriptor(std::string path) {
    for (int links = 0; links <= kMostLinks; ++links) {
        const std::string::size_type slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        const int number = DescriptorNumber(slash == std::string::npos ? path : path.substr(slash + 1));
        if (number >= 0 && IsOwnDescriptorFolder(folder)) return number;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return -1;
        std::string target(4096, '\0');
        const ssize_t length = readlink(path.c_str(), &target[0], target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return -1;
        target.resize(static_cast<std::size_t>(length));
        path = target[0] == '/' ? target : folder + "/" + target;
    }
    return -1;
}

Passage Refused(std::string* refusal, const std::string& why) {
    *refusal = why;
    return Passage::kRefused;
}

// A copy of the descriptor itself, not a new open of its file: -o /dev/stdout
// then writes where standard output would, at its offset and in its append
// mode. It is taken before the library's lines are diverted from standard output.
Passage CopyDescriptor(int number, int* descriptor, std::string* refusal) {
    const int flags = fcntl(number, F_GETFL);
    if (flags < 0) return Refused(refusal, "descriptor " + std::to_string(number) + " is not open");
    if ((flags & O_ACCMODE) == O_RDONLY)
        return Refused(refusal, "descriptor " + std::to_string(number) + " is not open for writing");
    *descriptor = fcntl(number, F_DUPFD_CLOEXEC, 3);
    if (*descriptor < 0) return Refused(refusal, std::strerror(errno));
    return Passage::kWriteThrough;
}

// Why a kind of file that is neither a regular file nor taken as a stream is
// refused; empty for the others.
std::string RefusedKind(mode_t mode) {
    if (S_ISBLK(mode)) return "it is a block device, which quelt never writes";
    if (S_ISSOCK(mode)) return "it is a socket, which quelt never writes";
    return "";
}

bool IsStream(mode_t mode) {
    return S_ISCHR(mode) || S_ISFIFO(mode);
}

}  // namespace

Passage OpenWriteThrough(const std::string& path, int* descriptor, std::string* refusal) {
    *descriptor = -1;
    const int number = NamedDescriptor(path);
    if (number >= 0) return CopyDescriptor(number, descriptor, refusal);

    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return Passage::kNewFile;
    if (std::string why = RefusedKind(info.st_mode); !why.empty()) return Refused(refusal, why);
    if (!IsStream(info.st_mode)) return Passage::kNewFile;

    // No O_TRUNC, O_CREAT or O_NONBLOCK: a device is written as it is, and a
    // FIFO waits for its reader.
    const int opened = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) return Refused(refusal, std::strerror(errno));
    // Whatever was put in its place between the look and the open is judged anew.
    struct stat found;
    if (fstat(opened, &found) != 0) {
        const std::string why = std::strerror(errno);
        close(opened);
        return Refused(refusal, why);
    }
    if (!IsStream(found.st_mode)) {
        const std::string why = RefusedKind(found.st_mode);
        close(opened);
        return why.empty() ? Passage::kNewFile : Refused(refusal, why);
    }
    *descriptor = opened;
    return Passage::kWriteThrough;
}

}  // namespace quelt::tool
