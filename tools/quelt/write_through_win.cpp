// The result written through what -o names on Windows: a device that takes a
// stream of bytes (NUL, CON, COM1, CONOUT$) or a pipe (\\.\pipe\NAME), opened
// as it is; every other path gets a new file moved onto it.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>

#include "platform.h"
#include "platform/error_text_win.h"
#include "platform/path_win.h"

namespace quelt::tool {
namespace {

bool StartsWithDeviceNamespace(const std::string& path) {
    return path.size() > 4 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/') &&
           path[2] == '.' && (path[3] == '\\' || path[3] == '/');
}

// A name that Windows takes as a device in any folder: CON, NUL, AUX, PRN,
// COM1-9, LPT1-9, CONIN$ and CONOUT$, with any extension, trailing blanks or colon.
bool IsReservedDeviceName(const std::string& path) {
    const std::string::size_type slash = path.find_last_of("/\\:", path.size() > 1 ? path.size() - 2 : 0);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    name = name.substr(0, name.find_first_of(".:"));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* device : {"CON", "NUL", "AUX", "PRN", "CONIN$", "CONOUT$"})
        if (name == device) return true;
    return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && name[3] >= '1' &&
           name[3] <= '9';
}

Passage Refused(std::string* refusal, const std::string& why) {
    *refusal = why;
    return Passage::kRefused;
}

}  // namespace

Passage OpenWriteThrough(const std::string& path, int* descriptor, std::string* refusal) {
    *descriptor = -1;
    const bool deviceNamespace = StartsWithDeviceNamespace(path);
    if (!deviceNamespace && !IsReservedDeviceName(path)) return Passage::kNewFile;
    std::unique_ptr<wchar_t[]> wide = WidePath(path.c_str());
    if (!wide) return Refused(refusal, SystemErrorText(ERROR_INVALID_NAME));
    // OPEN_EXISTING: a device is written as it is, never made or truncated.
    HANDLE file = CreateFileW(wide.get(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Windows 11 no longer reserves the names with an extension ("nul.txt"): a file that is not there yet.
        const DWORD error = GetLastError();
        if (!deviceNamespace && error == ERROR_FILE_NOT_FOUND) return Passage::kNewFile;
        return Refused(refusal, SystemErrorText(error));
    }
    const DWORD type = GetFileType(file);
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        *descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
        if (*descriptor >= 0) return Passage::kWriteThrough;
        CloseHandle(file);
        return Refused(refusal, "no descriptor could be made for it");
    }
    CloseHandle(file);
    // A regular file under such a name, where Windows no longer takes it as a device.
    if (!deviceNamespace && type == FILE_TYPE_DISK) return Passage::kNewFile;
    return Refused(refusal, "it is a disk or volume device, which quelt never writes");
}

}  // namespace quelt::tool
