// What the per-user directories need on every platform: environment values,
// and making a private directory level by level, parents first.
#include <cstdlib>

#include "directories.h"
#include "platform.h"

namespace quelt::tool {

// A variable that is unset and one set to nothing both come back empty, so callers test only for
// empty.
std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool MakePrivateDirectory(const std::string& path, std::string* reason) {
    if (path.empty()) {
        *reason = "empty path";
        return false;
    }
    const LevelMaker make = PrivateLevelMaker(reason);
    if (!make) return false;
    const char* separators = LevelSeparators();
    // The search starts one character past the root, so the root itself is never handed to make.
    // For "/a/b" the root length is 1, the search starts at 2, and make gets "/a", then "/a/b": at
    // npos, substr yields the whole path.
    for (std::size_t end = path.find_first_of(separators, RootLength(path) + 1);;
         end = path.find_first_of(separators, end + 1)) {
        if (!make(path.substr(0, end), reason)) return false;
        if (end == std::string::npos) break;
    }
    // A maker may accept a level that exists as a plain file, so the finished path is checked once
    // more.
    if (!IsDirectory(path)) {
        *reason = path + ": not a directory";
        return false;
    }
    return true;
}

bool FolderIsAt(const std::string& path) {
    return IsDirectory(path);
}

std::string AbsolutePath(const std::string& path) {
    if (RootLength(path) > 0) return path;
    std::string current = CurrentDirectory();
    if (current.empty()) return "";
    // A root such as "/" ends in a separator already: "/" and "x" give "/x", not "//x".
    if (current.find_last_of(LevelSeparators()) == current.size() - 1) return current + path;
    return current + PathSeparator() + path;
}

}  // namespace quelt::tool
