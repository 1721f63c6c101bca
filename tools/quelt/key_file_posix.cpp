// New key files on POSIX systems: O_EXCL so that nothing there is replaced,
// O_NOFOLLOW so that no planted link sends the key elsewhere, mode 0600.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "key_file.h"

namespace quelt::tool {
namespace {

bool SyncFolderOf(const std::string& path) {
    const std::string::size_type slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

}  // namespace


NewFile WriteNewOwnerOnlyFile(const std::string& path, const unsigned char* bytes, std::size_t count,
                              std::string* reason) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        if (errno == EEXIST) return NewFile::kExists;
        *reason = errno == ENOENT ? "its folder does not exist" : std::strerror(errno);
        return NewFile::kFailed;
    }
    // The umask may take bits away from 0600, which would leave a key its owner cannot read.
    bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    for (std::size_t done = 0; written && done < count;) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<std::size_t>(n);
    }
    written = written && ::fsync(fd) == 0;
    const int error = errno;
    written = ::close(fd) == 0 && written;
    if (!written) {
        *reason = std::strerror(error != 0 ? error : errno);
        ::unlink(path.c_str());
        return NewFile::kFailed;
    }
    // The name too must outlive a crash: a store's home may commit a row
    // sealed under this key right after, and that row outlives any crash.
    if (!SyncFolderOf(path)) {
        *reason = std::string("its folder could not be flushed: ") + std::strerror(errno);
        ::unlink(path.c_str());
        return NewFile::kFailed;
    }
    return NewFile::kMade;
}

void RemoveKeyFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace quelt::tool
