#include "callbacks/store_file_win.h"

#include "log/debug_log.h"
#include "platform/own_file_win.h"

namespace quelt {

HANDLE OpenStoreFile(const wchar_t* path, DWORD access, DWORD disposition, const char* shown, const char* what) {
    const char* refusal = nullptr;
    HANDLE file = OpenOwnFile(path, access, disposition, &refusal);
    // The log keeps errno: the caller still reads why the open failed.
    if (refusal != nullptr) QUELT_LOG("OpenOwnFile", "%s %s refused: %s", what, Shown(shown), refusal);
    return file;
}

}  // namespace quelt
