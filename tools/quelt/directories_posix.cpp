// Per-user directories on POSIX systems, after the XDG base-directory rules.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace quelt::tool {
namespace {

std::string HomeDirectory() {
    std::string home = EnvironmentValue("HOME");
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

bool IsDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

char PathSeparator() {
    return '/';
}

std::string UserDataDirectory() {
    return BaseDirectory("XDG_DATA_HOME", ".local/share");
}

std::string UserStateDirectory() {
    return BaseDirectory("XDG_STATE_HOME", ".local/state");
}

bool MakePrivateDirectory(const std::string& path, std::string* reason) {
    if (path.empty()) {
        *reason = "empty path";
        return false;
    }
    // Each missing level, parents first; existing ones keep their permissions.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        std::string level = path.substr(0, end);
        if (!level.empty() && mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            *reason = level + ": " + std::strerror(errno);
            return false;
        }
        if (end == std::string::npos) break;
    }
    if (!IsDirectory(path)) {
        *reason = path + ": not a directory";
        return false;
    }
    return true;
}

}  // namespace quelt::tool
