// Files that quelt writes itself on POSIX systems: the result file, made
// beside its place and renamed onto it, and the log file moved aside.
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace quelt::tool {

// mkostemp makes the file with mode 0600 under a name no one else has.
int MakePrivateFileBeside(const std::string& path, std::string* made) {
    std::string pattern = path + ".quelt-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int descriptor = mkostemp(name.data(), O_CLOEXEC);
    if (descriptor >= 0) *made = name.data();
    return descriptor;
}

bool FlushToDisk(int descriptor) {
    return fsync(descriptor) == 0;
}

bool MoveFileOver(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void RemoveFileQuietly(const std::string& path) {
    const int savedErrno = errno;
    unlink(path.c_str());
    errno = savedErrno;
}

std::int64_t RegularFileSize(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace quelt::tool
