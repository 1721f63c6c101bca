// The log file on Windows. fopen cannot refuse a reparse point or give a new
// file owner-only rights, so the file is opened by CreateFileW and the C
// stream put on the handle afterwards.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>

#include "log/log_file.h"
#include "platform/own_file_win.h"
#include "platform/owner_only_acl_win.h"
#include "platform/path_win.h"

namespace quelt {
namespace {

constexpr const char* kNotRegular = "not a regular file";

// The checks of the key-store files, and one name only: a second name could
// be a planted hard link to a file the lines must not reach.
const char* RefusalOf(HANDLE file) {
    int ignored = 0;
    if (const char* refusal = OwnFileRefusal(file, &ignored)) return refusal;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return kNotRegular;
    if (info.nNumberOfLinks != 1) return "a file with a second name (a hard link)";
    return nullptr;
}

// The stream of the file, or null with why it was refused (or a null refusal
// when it could not be opened at all).
struct LogFile {
    std::FILE* stream;
    const char* refusal;
};

LogFile OpenLogFile(const char* path) {
    const auto wide = WidePath(path);
    OwnerOnlyAcl acl;
    // Without the descriptor a new file would take the folder's inherited rights.
    if (wide == nullptr || !BuildOwnerOnlyAcl(&acl, 0)) return {nullptr, nullptr};
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &acl.descriptor, FALSE};
    // Other processes append to the same log at the same time: deny them
    // nothing. FILE_APPEND_DATA without FILE_WRITE_DATA writes only at the end.
    // FILE_READ_DATA only so that LockFileEx takes the handle (AppendAndClose).
    HANDLE file = CreateFileW(wide.get(),
                              FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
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

// Windows appends a FILE_APPEND_DATA write as one step, but Wine finds the
// end and writes there in two, so two writers may overwrite each other's
// line. A lock on a byte far past any log's end keeps appenders one at a
// time on both; the system drops it with a holder that dies.
void AppendAndClose(std::FILE* stream, const char* line) {
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    OVERLAPPED range{};
    range.Offset = 0xFFFFFFFEu;
    range.OffsetHigh = 0x7FFFFFFFu;
    const bool locked = file != INVALID_HANDLE_VALUE && LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range);
    std::fputs(line, stream);
    std::fflush(stream);
    if (locked) UnlockFileEx(file, 0, 1, 0, &range);
    std::fclose(stream);
}

}  // namespace

// The stream's text mode writes each newline as CR LF, as Windows files have them.
const char* AppendLogLine(const char* path, const char* line, std::size_t /*length*/) {
    const LogFile target = OpenLogFile(path);
    if (target.stream == nullptr) return target.refusal;
    AppendAndClose(target.stream, line);
    return nullptr;
}

}  // namespace quelt
