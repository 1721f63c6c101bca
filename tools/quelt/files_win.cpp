// Files that quelt writes itself on Windows: the result file, made beside its
// place with the owner-only descriptor of key-store files and moved onto it,
// and the log file moved aside. The result's folder is kept as its path: the
// file is made, moved and removed by names joined to it.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "platform.h"
#include "platform/owner_only_acl_win.h"
#include "platform/own_file_win.h"
#include "platform/path_win.h"

namespace quelt::tool {
namespace {

bool Failed(DWORD error) {
    errno = ErrnoOf(error);
    return false;
}

int NoDescriptor(DWORD error) {
    errno = ErrnoOf(error);
    return -1;
}

}  // namespace

struct ResultFolder {
    std::string path;  // of the result, whose folder this is
};

ResultFolder* OpenResultFolder(const std::string& path) {
    if (path.empty() || path.back() == '/' || path.back() == '\\' || path.back() == ':') {
        errno = EISDIR;
        return nullptr;
    }
    return new ResultFolder{path};
}

void CloseResultFolder(ResultFolder* folder) {
    delete folder;
}

// Names are tried until one is new; CREATE_NEW never opens a file that is there.
int MakePrivateFileIn(ResultFolder* folder, std::string* made) {
    const std::string& path = folder->path;
    OwnerOnlyAcl acl;
    if (!BuildOwnerOnlyAcl(&acl, 0)) return NoDescriptor(GetLastError());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &acl.descriptor, FALSE};
    const unsigned long long seed = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        snprintf(suffix, sizeof suffix, ".quelt-%08llx", (seed + attempt * 7919ULL) & 0xffffffffULL);
        const std::string name = path + suffix;
        std::unique_ptr<wchar_t[]> wide = WidePath(name.c_str());
        if (!wide) return NoDescriptor(ERROR_INVALID_NAME);
        HANDLE file =
            CreateFileW(wide.get(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return NoDescriptor(GetLastError());
        }
        const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
        if (descriptor < 0) {
            CloseHandle(file);
            DeleteFileW(wide.get());
            return -1;
        }
        *made = name;
        return descriptor;
    }
    return NoDescriptor(ERROR_FILE_EXISTS);
}

bool FlushToDisk(int descriptor) {
    return _commit(descriptor) == 0;
}

bool MoveFileOver(const std::string& from, const std::string& to) {
    std::unique_ptr<wchar_t[]> wideFrom = WidePath(from.c_str());
    std::unique_ptr<wchar_t[]> wideTo = WidePath(to.c_str());
    if (!wideFrom || !wideTo) return Failed(ERROR_INVALID_NAME);
    if (MoveFileExW(wideFrom.get(), wideTo.get(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    return Failed(GetLastError());
}

bool MoveMadeFileInPlace(ResultFolder* folder, const std::string& made) {
    return MoveFileOver(made, folder->path);
}

// DeleteFileW reports through GetLastError, so errno stays as it was.
void RemoveMadeFile(ResultFolder*, const std::string& made) {
    if (std::unique_ptr<wchar_t[]> wide = WidePath(made.c_str())) DeleteFileW(wide.get());
}

// A reparse point (a link) counts as no regular file, as the log writer refuses one.
std::int64_t RegularFileSize(const std::string& path) {
    std::unique_ptr<wchar_t[]> wide = WidePath(path.c_str());
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!wide || !GetFileAttributesExW(wide.get(), GetFileExInfoStandard, &data)) return -1;
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return -1;
    return static_cast<std::int64_t>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

}  // namespace quelt::tool
