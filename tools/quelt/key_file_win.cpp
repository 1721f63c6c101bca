// New key files on Windows: CREATE_NEW so that nothing there is replaced,
// with the owner-only descriptor from the moment the file exists.
#include <windows.h>

#include "key_file.h"
#include "platform/error_text_win.h"
#include "platform/owner_only_acl_win.h"
#include "platform/path_win.h"

namespace quelt::tool {

NewFile WriteNewOwnerOnlyFile(const std::string& path, const unsigned char* bytes, std::size_t count,
                              std::string* reason) {
    const auto wide = quelt::WidePath(path.c_str());
    if (wide == nullptr) {
        *reason = "the path cannot be converted";
        return NewFile::kFailed;
    }
    quelt::OwnerOnlyAcl acl;
    if (!quelt::BuildOwnerOnlyAcl(&acl, 0)) {
        *reason = quelt::SystemErrorText(GetLastError());
        return NewFile::kFailed;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &acl.descriptor, FALSE};
    // FILE_FLAG_OPEN_REPARSE_POINT: CREATE_NEW fails on a link that is there, never creating its target.
    HANDLE file = CreateFileW(wide.get(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return NewFile::kExists;
        *reason = quelt::SystemErrorText(error);
        return NewFile::kFailed;
    }
    DWORD written = 0;
    bool whole = WriteFile(file, bytes, static_cast<DWORD>(count), &written, nullptr) && written == count &&
                 FlushFileBuffers(file);
    const DWORD error = GetLastError();
    whole = CloseHandle(file) && whole;
    if (!whole) {
        *reason = quelt::SystemErrorText(error);
        DeleteFileW(wide.get());
        return NewFile::kFailed;
    }
    return NewFile::kMade;
}

void RemoveKeyFile(const std::string& path) {
    const auto wide = quelt::WidePath(path.c_str());
    if (wide != nullptr) DeleteFileW(wide.get());
}

}  // namespace quelt::tool
