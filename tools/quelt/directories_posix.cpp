// Per-user directories on POSIX systems, after the XDG base-directory rules.
#include <cerrno>
#include <cstring>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "directories.h"
#include "platform.h"

namespace quelt::tool {
namespace {

std::string HomeDirectory() {
    std::string home = EnvironmentValue("HOME");
    // An empty HOME counts as unset; the password database entry of the real user id is then
    // asked, and its absence gives an empty result.
    if (!home.empty()) return home;
    const struct passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// $variable when it is an absolute path (relative ones are to be ignored), else $HOME/fallback.
std::string BaseDirectory(const char* variable, const char* fallback) {
    std::string value = EnvironmentValue(variable);
    if (!value.empty() && value[0] == '/') return value;
    std::string home = HomeDirectory();
    return home.empty() ? "" : home + "/" + fallback;
}

}  // namespace

char PathSeparator() {
    return '/';
}

std::string UserDataDirectory() {
    return BaseDirectory("XDG_DATA_HOME", ".local/share");
}

std::string UserStateDirectory() {
    return BaseDirectory("XDG_STATE_HOME", ".local/state");
}

const char* LevelSeparators() {
    return "/";
}

std::size_t RootLength(const std::string& path) {
    return !path.empty() && path[0] == '/' ? 1 : 0;
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    // stat follows links, so a link to a directory passes as one and MakePrivateDirectory can go
    // on below it.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool SomethingIsAt(const std::string& path) {
    struct stat info;
    // lstat looks at the link itself, so a link whose target is gone still counts as something
    // there.
    return lstat(path.c_str(), &info) == 0;
}

bool CannotLookAt(const std::string& path, std::string* reason) {
    struct stat info;
    // ENOENT and ENOTDIR are clear answers that nothing is there; other errors leave the question
    // open and are reported.
    if (lstat(path.c_str(), &info) == 0 || errno == ENOENT || errno == ENOTDIR) return false;
    *reason = std::strerror(errno);
    return true;
}

std::string CurrentDirectory() {
    std::string buffer(256, '\0');
    // ERANGE means the buffer is too small, so it doubles from 256 to 512, 1024 and so on; another
    // error ends the search.
    while (getcwd(&buffer[0], buffer.size()) == nullptr) {
        if (errno != ERANGE) return "";
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// mkdir with mode 0700 leaves an existing level as it is.
LevelMaker PrivateLevelMaker(std::string*) {
    return [](const std::string& level, std::string* reason) {
        // EEXIST also covers a plain file at this level: mkdir of the next level then fails with
        // ENOTDIR, or the closing IsDirectory check refuses the path.
        if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            *reason = level + ": " + std::strerror(errno);
            return false;
        }
        return true;
    };
}

}  // namespace quelt::tool
