// Per-user directories on Windows: %LOCALAPPDATA% for data and state alike.
// A directory that quelt creates gets a protected DACL with one inheritable
// entry, full access for the user the process runs as: the owner-only mode
// 0700 of POSIX.
#include <windows.h>

#include <cstdlib>

#include "callbacks/owner_only_acl_win.h"
#include "platform.h"

namespace quelt::tool {
namespace {

std::string ErrorText(DWORD error) {
    char text[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) text[--n] = '\0';
    return n > 0 ? text : "error " + std::to_string(error);
}

bool IsDirectory(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The length of the part of path that is never created: a drive, a UNC share, a leading separator.
std::size_t RootLength(const std::string& path) {
    auto separator = [&](std::size_t i) { return i < path.size() && (path[i] == '/' || path[i] == '\\'); };
    if (path.size() >= 2 && path[1] == ':') return separator(2) ? 3 : 2;
    if (separator(0) && separator(1)) {
        std::size_t server = path.find_first_of("/\\", 2);
        std::size_t share = server == std::string::npos ? server : path.find_first_of("/\\", server + 1);
        return share == std::string::npos ? path.size() : share;
    }
    return separator(0) ? 1 : 0;
}

}  // namespace

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

char PathSeparator() {
    return '\\';
}

std::string UserDataDirectory() {
    return EnvironmentValue("LOCALAPPDATA");
}

std::string UserStateDirectory() {
    return EnvironmentValue("LOCALAPPDATA");
}

bool MakePrivateDirectory(const std::string& path, std::string* reason) {
    if (path.empty()) {
        *reason = "empty path";
        return false;
    }
    OwnerOnlyAcl acl;
    if (!BuildOwnerOnlyAcl(&acl, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) {
        *reason = "owner-only access rights could not be built: " + ErrorText(GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &acl.descriptor, FALSE};
    // Each missing level, parents first, past the root: "C:", "\\server\share" or a leading separator.
    const std::size_t root = RootLength(path);
    for (std::size_t end = path.find_first_of("/\\", root + 1);; end = path.find_first_of("/\\", end + 1)) {
        std::string level = path.substr(0, end);
        if (!IsDirectory(level) && !CreateDirectoryA(level.c_str(), &attributes) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            *reason = level + ": " + ErrorText(GetLastError());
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
