// Files that quelt writes itself on POSIX systems: the result file, made in
// its folder and renamed onto its name there, and the log file moved aside.
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace quelt::tool {

struct ResultFolder {
    int descriptor = -1;
    std::string name;  // the result's name in the folder
};

namespace {

// Six characters of the names mkstemp would choose from.
std::string RandomSuffix() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
    std::string suffix;
    for (unsigned char byte : bytes) suffix += kLetters[byte % (sizeof kLetters - 1)];
    return suffix;
}

}  // namespace

// O_PATH opens a folder that may be written and searched but not listed, as
// mkstemp could use it.
ResultFolder* OpenResultFolder(const std::string& path) {
    const std::string::size_type slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return nullptr;
    }
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int descriptor = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    return new ResultFolder{descriptor, name};
}

void CloseResultFolder(ResultFolder* folder) {
    if (folder == nullptr) return;
    const int savedErrno = errno;
    close(folder->descriptor);
    delete folder;
    errno = savedErrno;
}

// O_EXCL never opens a file that is there, nor O_NOFOLLOW a link put in its
// place; 0600 from the start, as mkstemp makes it.
int MakePrivateFileIn(ResultFolder* folder, std::string* made) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix = RandomSuffix();
        if (suffix.empty()) return -1;
        const std::string name = folder->name + ".quelt-" + suffix;
        const int descriptor =
            openat(folder->descriptor, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            *made = name;
            return descriptor;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool MoveMadeFileInPlace(ResultFolder* folder, const std::string& made) {
    return renameat(folder->descriptor, made.c_str(), folder->descriptor, folder->name.c_str()) == 0;
}

void RemoveMadeFile(ResultFolder* folder, const std::string& made) {
    const int savedErrno = errno;
    unlinkat(folder->descriptor, made.c_str(), 0);
    errno = savedErrno;
}

bool FlushToDisk(int descriptor) {
    return fsync(descriptor) == 0;
}

bool MoveFileOver(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

std::int64_t RegularFileSize(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace quelt::tool
