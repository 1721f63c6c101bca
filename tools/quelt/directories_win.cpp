// Per-user directories on Windows: %LOCALAPPDATA% for data and state alike.
// A directory that quelt creates gets a protected DACL with one inheritable
// entry, full access for the user the process runs as: the owner-only mode
// 0700 of POSIX.
#include <windows.h>

#include <memory>

#include "directories.h"
#include "platform.h"
#include "platform/error_text_win.h"
#include "platform/owner_only_acl_win.h"

namespace quelt::tool {

char PathSeparator() {
    return '\\';
}

std::string UserDataDirectory() {
    return EnvironmentValue("LOCALAPPDATA");
}

std::string UserStateDirectory() {
    return EnvironmentValue("LOCALAPPDATA");
}

const char* LevelSeparators() {
    return "/\\";
}

// "C:", "C:\", "\\server\share" or a leading separator.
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

bool IsDirectory(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A reparse point (a link) is found by its own attributes, whatever it points at.
bool SomethingIsAt(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CannotLookAt(const std::string& path, std::string* reason) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    *reason = SystemErrorText(error);
    return true;
}

std::string CurrentDirectory() {
    DWORD size = GetCurrentDirectoryA(0, nullptr);
    if (size == 0) return "";
    std::string buffer(size, '\0');
    DWORD length = GetCurrentDirectoryA(size, &buffer[0]);
    if (length == 0 || length >= size) return "";
    buffer.resize(length);
    return buffer;
}

// The descriptor is built once for all levels; it points into its own
// record, so the record stays where it was built.
LevelMaker PrivateLevelMaker(std::string* reason) {
    auto acl = std::make_shared<OwnerOnlyAcl>();
    if (!BuildOwnerOnlyAcl(acl.get(), OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) {
        *reason = "owner-only access rights could not be built: " + quelt::SystemErrorText(GetLastError());
        return nullptr;
    }
    return [acl](const std::string& level, std::string* reason) {
        SECURITY_ATTRIBUTES attributes{sizeof attributes, &acl->descriptor, FALSE};
        if (!IsDirectory(level) && !CreateDirectoryA(level.c_str(), &attributes) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            *reason = level + ": " + quelt::SystemErrorText(GetLastError());
            return false;
        }
        return true;
    };
}

}  // namespace quelt::tool
