// File services on Windows.
//
// Key-store files are opened by CreateFileW (platform/own_file_win.cpp):
// never through a reparse point, only a regular file of the process's user,
// and a new file gets a protected DACL with one entry, full access for that
// user, from the moment it exists. fopen_s can do none of this, so the C
// stream is put on the handle afterwards. Paths past MAX_PATH open through
// their "\\?\" form (platform/path_win.cpp).
//
// A copy with wider rights (restored or copied in) is not narrowed when it is
// opened: every write replaces the copy by a new owner-only file, which
// narrows it at the next write. Setting the descriptor of an existing file
// would have been the way, but Wine turns any descriptor set on a file into
// the Unix mode 0775, widening an owner-only file instead.
//
// A custody key file (kReadSecret) is nobody's to narrow: one whose DACL
// lets others read or write it (AccessBeyondUser) is refused and left as it is.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "callbacks/platform.h"
#include "callbacks/store_file_win.h"
#include "log/debug_log.h"
#include "platform/own_file_win.h"
#include "platform/path_win.h"

namespace quelt {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A reader that has the old copy open (a process that may only read takes no
// store lock) keeps Windows from replacing it, for the milliseconds of its read.
constexpr int kReplaceAttempts = 20;
constexpr DWORD kReplaceRetryMs = 50;

std::FILE* Open(const char* path, const wchar_t* mode) {
    const auto wide = WidePath(path);
    if (wide == nullptr) return nullptr;
    std::FILE* stream = nullptr;
    return _wfopen_s(&stream, wide.get(), mode) == 0 ? stream : nullptr;
}

bool IsSameFileHandle(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first, second;
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

bool ReadsOnly(StoreOpen how) { return how == StoreOpen::kReadOnly || how == StoreOpen::kReadSecret; }

std::FILE* StreamOn(HANDLE file, StoreOpen how) {
    const int flags = (ReadsOnly(how) ? _O_RDONLY : _O_RDWR) | _O_BINARY;
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), flags);
    if (fd < 0) {
        const int error = errno;
        CloseHandle(file);
        errno = error;
        return nullptr;
    }
    const char* mode = how == StoreOpen::kCreate ? "wb+" : (ReadsOnly(how) ? "rb" : "rb+");
    std::FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr) {
        const int error = errno;
        _close(fd);  // closes the handle too
        errno = error;
    }
    return stream;
}

// A handle that tells which file path is, links followed; it asks for no access to the data.
HANDLE OpenForIdentity(const char* path) {
    const auto wide = WidePath(path);
    if (wide == nullptr) return INVALID_HANDLE_VALUE;
    return CreateFileW(wide.get(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::FILE* OpenKeyStoreStream(const char* path, StoreOpen how) {
    const auto wide = WidePath(path);
    if (wide == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const DWORD access = ReadsOnly(how) ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    // kCreate opens an existing file rather than superseding it, so that it is
    // checked before anything in it is lost.
    const DWORD disposition = how == StoreOpen::kCreate ? OPEN_ALWAYS : OPEN_EXISTING;
    const bool secret = how == StoreOpen::kReadSecret;
    HANDLE file = OpenStoreFile(wide.get(), access, disposition, path, secret ? "key file" : "key-store file");
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    if (secret) {
        const std::string reach = AccessBeyondUser(file);
        if (!reach.empty()) {
            QUELT_LOG("openStream", "key file %s refused: %s", path, reach.c_str());
            CloseHandle(file);
            errno = EPERM;
            return nullptr;
        }
    }
    // Rights first, truncation second, as on POSIX.
    if (how == StoreOpen::kCreate && !SetEndOfFile(file)) {
        const int error = ErrnoOf(GetLastError());
        CloseHandle(file);
        errno = error;
        return nullptr;
    }
    return StreamOn(file, how);
}

int ReplaceKeyStoreFile(const char* from, const char* to) {
    const auto wideFrom = WidePath(from);
    const auto wideTo = WidePath(to);
    if (wideFrom == nullptr || wideTo == nullptr) return errno = EINVAL;
    // MOVEFILE_REPLACE_EXISTING replaces a link at to by the file itself;
    // MOVEFILE_WRITE_THROUGH returns once the rename is on the disk.
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(wideFrom.get(), wideTo.get(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return errno = 0;
        }
        const DWORD error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == kReplaceAttempts) {
            return errno = ErrnoOf(error);
        }
        Sleep(kReplaceRetryMs);
    }
}

bool IsSameFile(const char* a, const char* b) {
    HANDLE first = OpenForIdentity(a);
    if (first == INVALID_HANDLE_VALUE) return false;
    HANDLE second = OpenForIdentity(b);
    const bool same = second != INVALID_HANDLE_VALUE && IsSameFileHandle(first, second);
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    CloseHandle(first);
    return same;
}

bool FileFingerprint(const char* path, std::uint64_t out[4]) {
    HANDLE file = OpenForIdentity(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!known) return false;
    out[0] = info.dwVolumeSerialNumber;
    out[1] = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    out[2] = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out[3] = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    return true;
}

int SyncToDevice(std::FILE* stream) { return _commit(_fileno(stream)); }

std::FILE* OpenForReading(const char* path) { return Open(path, L"r"); }

}  // namespace quelt
