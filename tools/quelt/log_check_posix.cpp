// Whether the debug log can take a line, on POSIX systems. The library's log
// writer drops a line it cannot write without a word; this says why first.
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace quelt::tool {
namespace {

std::string Folder(const std::string& path) {
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// What the log writer passes over in silence: a file it may not open, a
// missing file in a folder that is missing or closed to this user. What it
// refuses (a folder, a link, another user's file, a second name) it notes
// on standard error itself, once.
std::string LogFileProblem(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        const bool refusedByTheWriter = !S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_nlink != 1;
        if (!refusedByTheWriter && access(path.c_str(), W_OK) != 0)
            return std::string("it cannot be written: ") + std::strerror(errno);
        return "";
    }
    if (errno != ENOENT && errno != ENOTDIR) return std::strerror(errno);
    const std::string folder = Folder(path);
    if (stat(folder.c_str(), &info) != 0) return "its folder " + folder + " is missing";
    if (!S_ISDIR(info.st_mode)) return folder + " is not a folder";
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return "its folder cannot be written: " + std::string(std::strerror(errno));
    return "";
}

}  // namespace quelt::tool
