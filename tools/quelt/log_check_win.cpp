// Whether the debug log can take a line, on Windows. The library's log writer
// drops a line it cannot write without a word; this says why first.
#include <windows.h>

#include "platform.h"

namespace quelt::tool {
namespace {

std::string Folder(const std::string& path) {
    const std::string::size_type slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash == 0 || (slash == 2 && path[1] == ':') ? slash + 1 : slash);
}

}  // namespace

// What the log writer passes over in silence: a file it may not open, a
// missing file in a missing folder. What it refuses (a folder, a reparse
// point) it notes on standard error itself, once.
std::string LogFileProblem(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return "";
        HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) return "it cannot be opened for writing";
        CloseHandle(file);
        return "";
    }
    const std::string folder = Folder(path);
    const DWORD folderAttributes = GetFileAttributesA(folder.c_str());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES) return "its folder " + folder + " is missing";
    if ((folderAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return folder + " is not a folder";
    return "";
}

}  // namespace quelt::tool
