#include "platform/own_file_win.h"

#include <aclapi.h>
#include <sddl.h>

#include <cerrno>

#include "platform/owner_only_acl_win.h"

namespace quelt {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

union TokenSid {
    TOKEN_USER user;
    TOKEN_OWNER owner;
    unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
};

// The process's user and its default owner of new objects. The two differ for
// an elevated administrator, whose new files belong to Administrators: a file
// this process created must pass its own check.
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

    bool Has(PSID sid) const {
        return known && IsValidSid(sid) && (EqualSid(sid, user.user.User.Sid) || EqualSid(sid, owner.owner.Owner));
    }
};

const OurSids& Ours() {
    static const OurSids ours;  // read once: the process's user does not change
    return ours;
}

// Rights that let an account read the data, change it, or give itself both.
constexpr ACCESS_MASK kReachingRights = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC |
                                        WRITE_OWNER | GENERIC_READ | GENERIC_WRITE | GENERIC_ALL;

// Not others: SYSTEM and Administrators may take any file anyway.
bool IsUsOrTheSystem(PSID sid) {
    return Ours().Has(sid) || IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

std::string SidText(PSID sid) {
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "an account";
    std::string shown = text;
    LocalFree(text);
    return shown;
}

// Why one entry of a DACL reaches beyond the user; empty when it does not.
std::string EntryReach(const void* entry) {
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) return {};  // it applies to a folder's children only
    switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {  // the same layout up to the SID
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            if ((allowed->Mask & kReachingRights) == 0 || IsUsOrTheSystem(sid)) return {};
            return "its DACL lets " + SidText(sid) + " read or write it";
        }
        case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: return "its DACL allows access by an entry of a kind not read here";
        default: return {};  // deny entries take rights away
    }
}

// A file system without security (FAT, exFAT) keeps no owner: every user may
// open its files anyway, so there is nobody else's file to refuse.
bool KeepsOwners(HANDLE file) {
    DWORD flags = 0;
    return !GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
           (flags & FILE_PERSISTENT_ACLS) != 0;
}

HANDLE Fail(DWORD error) {
    errno = ErrnoOf(error);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

bool IsFolder(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsOwnedByUs(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool mine = false;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) == ERROR_SUCCESS) {
        mine = owner != nullptr && Ours().Has(owner);
        LocalFree(descriptor);
    }
    return mine || !KeepsOwners(file);
}

std::string AccessBeyondUser(HANDLE file) {
    if (!KeepsOwners(file)) return "its file system keeps no rights, so every user may read it";
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                        nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return "its rights cannot be read (error " + std::to_string(error) + ")";
    std::string reach = DaclReach(dacl);
    LocalFree(descriptor);
    return reach;
}

std::string DaclReach(PACL dacl) {
    if (dacl == nullptr) return "it has a null DACL, which lets everyone in";
    std::string reach;
    for (DWORD i = 0; reach.empty() && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        reach = GetAce(dacl, i, &entry) ? EntryReach(entry) : "its DACL cannot be read";
    }
    return reach;
}

const char* OwnFileRefusal(HANDLE file, int* error) {
    BY_HANDLE_FILE_INFORMATION info;
    *error = EPERM;
    // A device (NUL, CON) or a pipe opens like a file; it is refused as a FIFO is on POSIX.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)) {
        return "not a regular file";
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        *error = ELOOP;
        return "a reparse point (a link), which is never followed";
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "a folder";
    if (!IsOwnedByUs(file)) return "owned by another user";
    return nullptr;
}

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS: return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_PRIVILEGE_NOT_HELD:
        case ERROR_CANT_ACCESS_FILE: return EACCES;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_DIRECTORY: return EINVAL;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        default: return EIO;
    }
}

HANDLE OpenOwnFile(const wchar_t* path, DWORD access, DWORD disposition, const char** refusal) {
    if (refusal != nullptr) *refusal = nullptr;
    OwnerOnlyAcl acl;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &acl.descriptor, FALSE};
    const bool mayCreate = disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING;
    // Without the descriptor a new file would get the folder's inherited
    // rights: refuse rather than create one that others may read.
    if (mayCreate && !BuildOwnerOnlyAcl(&acl, 0)) return Fail(GetLastError());
    // A reparse point is opened as itself, never as what it points to: a link
    // planted in a copy's place would have keys written wherever it leads.
    HANDLE file = CreateFileW(path, access, kShareAll, mayCreate ? &attributes : nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED && IsFolder(path)) {
            if (refusal != nullptr) *refusal = "a folder";
            errno = EPERM;
            return INVALID_HANDLE_VALUE;
        }
        return Fail(error);
    }
    int error = 0;
    if (const char* why = OwnFileRefusal(file, &error)) {
        if (refusal != nullptr) *refusal = why;
        CloseHandle(file);
        errno = error;
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

}  // namespace quelt
