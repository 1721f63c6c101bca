// File services on Windows.
//
// A key-store file that openStream creates gets, from the moment it exists, a
// protected DACL with one entry: full access for the user the process runs
// as. fopen_s cannot take a security descriptor, so "wb+" is done by hand:
// CreateFileW with the descriptor, then a C stream on the handle. A file that
// already existed keeps its own descriptor through CREATE_ALWAYS, as a
// truncated file keeps its mode on POSIX. The other opens are fopen_s in its
// wide form, so that paths past MAX_PATH open too (callbacks/path_win.cpp).
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>

#include <cstdint>

#include "callbacks/owner_only_acl_win.h"
#include "callbacks/path_win.h"
#include "callbacks/platform.h"

namespace quelt {
namespace {

std::FILE* Open(const char* path, const wchar_t* mode) {
    const auto wide = WidePath(path);
    if (wide == nullptr) return nullptr;
    std::FILE* stream = nullptr;
    return _wfopen_s(&stream, wide.get(), mode) == 0 ? stream : nullptr;
}

}  // namespace

std::FILE* OpenKeyStoreStream(const char* path, bool create) {
    if (!create) return Open(path, L"rb+");
    const auto wide = WidePath(path);
    if (wide == nullptr) return nullptr;
    OwnerOnlyAcl acl;
    // Without the descriptor the file would get the folder's inherited rights:
    // refuse rather than create a key store others may read.
    if (!BuildOwnerOnlyAcl(&acl, 0)) return nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &acl.descriptor, FALSE};
    HANDLE file = CreateFileW(wide.get(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb+");
    if (stream == nullptr) _close(fd);  // closes the handle too
    return stream;
}

int SyncToDevice(std::FILE* stream) { return _commit(_fileno(stream)); }

std::FILE* OpenForReading(const char* path) { return Open(path, L"r"); }

// Other processes append to the same log at the same time: deny them nothing.
std::FILE* OpenLogForAppend(const char* path) {
    const auto wide = WidePath(path);
    return wide != nullptr ? _wfsopen(wide.get(), L"a", _SH_DENYNO) : nullptr;
}

}  // namespace quelt
