// The log file on Windows. fopen cannot refuse a reparse point or give a new
// file owner-only rights, so the file is opened by CreateFileW and the C
// stream put on the handle afterwards.
#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdint>

#include "callbacks/owner_only_acl_win.h"
#include "callbacks/path_win.h"
#include "log/log_file.h"

namespace quelt {
namespace {

constexpr const char* kNotRegular = "not a regular file";

union TokenSid {
    TOKEN_USER user;
    TOKEN_OWNER owner;
    unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
};

// The process's user and the owner it gives new objects: for an elevated
// administrator the two differ, and a log file it made itself must pass.
struct OurSids {
    TokenSid user;
    TokenSid owner;
    bool known = false;

    OurSids() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        known = GetTokenInformation(token, TokenUser, &user, sizeof user, &size) &&
                GetTokenInformation(token, TokenOwner, &owner, sizeof owner, &size);
        CloseHandle(token);
    }
};

bool IsOwnedByUs(HANDLE file) {
    static const OurSids ours;  // read once: the process's user does not change
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool mine = ours.known && owner != nullptr && IsValidSid(owner) &&
                      (EqualSid(owner, ours.user.user.User.Sid) || EqualSid(owner, ours.owner.owner.Owner));
    LocalFree(descriptor);
    return mine;
}

const char* RefusalOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)) return kNotRegular;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return "a reparse point (a link), which is never followed";
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kNotRegular;
    if (!IsOwnedByUs(file)) return "owned by another user";
    if (info.nNumberOfLinks != 1) return "a file with a second name (a hard link)";
    return nullptr;
}

bool IsFolder(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

LogFile OpenLogFile(const char* path) {
    const auto wide = WidePath(path);
    OwnerOnlyAcl acl;
    // Without the descriptor a new file would take the folder's inherited rights.
    if (wide == nullptr || !BuildOwnerOnlyAcl(&acl, 0)) return {nullptr, nullptr};
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &acl.descriptor, FALSE};
    // Other processes append to the same log at the same time: deny them
    // nothing. FILE_APPEND_DATA without FILE_WRITE_DATA writes only at the end.
    HANDLE file = CreateFileW(wide.get(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A folder cannot be opened as a file; it is refused like anything else that is not one.
        return {nullptr, GetLastError() == ERROR_ACCESS_DENIED && IsFolder(wide.get()) ? kNotRegular : nullptr};
    }
    if (const char* refusal = RefusalOf(file)) {
        CloseHandle(file);
        return {nullptr, refusal};
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_APPEND | _O_TEXT);
    if (fd < 0) {
        CloseHandle(file);
        return {nullptr, nullptr};
    }
    std::FILE* stream = _fdopen(fd, "a");
    if (stream == nullptr) _close(fd);  // closes the handle too
    return {stream, nullptr};
}

}  // namespace quelt
