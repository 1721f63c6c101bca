// File services on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "callbacks/platform.h"
#include "log/debug_log.h"
#include "platform/own_file_posix.h"

namespace quelt {
namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

int FlagsOf(StoreOpen how) {
    switch (how) {
        case StoreOpen::kCreate: return O_RDWR | O_CREAT;
        case StoreOpen::kReadOnly:
        case StoreOpen::kReadSecret: return O_RDONLY;
        case StoreOpen::kReadWrite: break;
    }
    return O_RDWR;
}

const char* StdioMode(StoreOpen how) {
    switch (how) {
        case StoreOpen::kCreate: return "wb+";
        case StoreOpen::kReadOnly:
        case StoreOpen::kReadSecret: return "rb";
        case StoreOpen::kReadWrite: break;
    }
    return "rb+";
}

int Fail(int fd, int error) {
    if (fd >= 0) ::close(fd);
    errno = error;
    return -1;
}

// The descriptor of a regular file of ours at path, or -1 with errno set.
// No final link is followed: a link planted in a copy's place would make us
// write keys into, and chmod, whatever it points to.
int OpenOwnRegularFile(const char* path, StoreOpen how) {
    struct stat info;
    const char* refusal = nullptr;
    const int fd = OpenOwnFile(path, FlagsOf(how), kOwnerOnly, &info, &refusal);
    if (fd < 0) {
        if (refusal != nullptr) QUELT_LOG("openStream", "key-store file %s refused: %s", path, refusal);
        return -1;
    }
    if (how == StoreOpen::kReadSecret && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // A key that others could read or write is no longer ours alone: refuse it, change nothing.
        QUELT_LOG("openStream", "key file %s refused: rights %04o reach beyond its owner", path,
                  static_cast<unsigned>(info.st_mode & 07777));
        return Fail(fd, EPERM);
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 || how == StoreOpen::kCreate) {
        // Keys must be readable by their owner only: also a copy that was
        // copied or restored with wider rights. A file system without Unix
        // rights refuses fchmod; the file is then as private as it makes it.
        const bool narrowed = ::fchmod(fd, kOwnerOnly) == 0;
        if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
            if (narrowed) {
                QUELT_LOG("openStream", "key-store file %s had rights %04o; narrowed to 0600", path,
                          static_cast<unsigned>(info.st_mode & 07777));
            } else {
                QUELT_LOG("openStream", "key-store file %s has rights %04o and cannot be narrowed: %s", path,
                          static_cast<unsigned>(info.st_mode & 07777), std::strerror(errno));
            }
        }
    }
    // Rights first, truncation second: nothing is lost if the open fails on the way.
    if (how == StoreOpen::kCreate && ::ftruncate(fd, 0) != 0) return Fail(fd, errno);
    return fd;
}

// The folder that holds path: "." for a bare name.
std::string FolderOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return ".";
    if (slash == path) return "/";
    return std::string(path, static_cast<std::size_t>(slash - path));
}

}  // namespace

std::FILE* OpenKeyStoreStream(const char* path, StoreOpen how) {
    const int fd = OpenOwnRegularFile(path, how);
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, StdioMode(how));
    if (stream == nullptr) Fail(fd, errno);
    return stream;
}

int ReplaceKeyStoreFile(const char* from, const char* to) {
    // rename replaces a link at to by the file itself and never writes through it.
    if (::rename(from, to) != 0) return errno;
    const int folder = ::open(FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno;
    // Some file systems cannot flush a folder (EINVAL); they commit renames on their own.
    const int synced = ::fsync(folder) == 0 || errno == EINVAL ? 0 : errno;
    ::close(folder);
    errno = synced;
    return synced;
}

bool IsSameFile(const char* a, const char* b) {
    struct stat first, second;
    return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool FileFingerprint(const char* path, std::uint64_t out[4]) {
    struct stat info;
    if (::stat(path, &info) != 0) return false;
    out[0] = static_cast<std::uint64_t>(info.st_dev);
    out[1] = static_cast<std::uint64_t>(info.st_ino);
    out[2] = static_cast<std::uint64_t>(info.st_size);
    out[3] = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u + static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
    return true;
}

int SyncToDevice(std::FILE* stream) { return ::fsync(::fileno(stream)); }

std::FILE* OpenForReading(const char* path) { return std::fopen(path, "r"); }

}  // namespace quelt
