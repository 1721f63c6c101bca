// Temp folders and file rights on Windows.
#include <windows.h>
#include <aclapi.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "temp_dir.h"
#include "temp_dir_win.h"

namespace testsupport {

bool IsCurrentUser(PSID sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    union {
        TOKEN_USER user;
        unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } info;
    DWORD size = 0;
    const bool known = GetTokenInformation(token, TokenUser, &info, sizeof info, &size) != 0;
    CloseHandle(token);
    return known && EqualSid(sid, info.user.User.Sid);
}

std::string MakeTempDir(const std::string& prefix) {
    const char* root = std::getenv("QUELT_TEST_TMP");
    std::string base;
    if (root != nullptr && *root != '\0') {
        base = root;
    } else {
        char temp[MAX_PATH + 1];
        const DWORD n = GetTempPathA(sizeof temp, temp);
        if (n == 0 || n > MAX_PATH) throw std::runtime_error("no temp folder");
        base.assign(temp, n - 1);  // without its trailing backslash
    }
    CreateDirectoryA(base.c_str(), nullptr);
    const unsigned long seed = GetCurrentProcessId() ^ GetTickCount();
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "-%08lx", (seed * 2654435761u + attempt * 40503u) & 0xffffffffu);
        std::string path = base + "/" + prefix + suffix;
        if (CreateDirectoryA(path.c_str(), nullptr)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot make a temp folder under " + base);
}

bool MakeDirectory(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

// Windows has no mode bits: they are made up from the file's DACL. The owner
// bits are 0600; group and other bits 0066 appear when any other account may
// read or write, and also for a missing DACL, which lets everyone in. SYSTEM
// is the operating system itself, like root on POSIX, and does not count.
unsigned FileMode(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return 0;
    unsigned mode = 0600;
    if (dacl == nullptr) mode |= 0066;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        const ACCESS_MASK rights = allowed->Mask;
        const bool readsOrWrites = (rights & (FILE_READ_DATA | FILE_WRITE_DATA | GENERIC_READ | GENERIC_WRITE |
                                              GENERIC_ALL)) != 0;
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (readsOrWrites && !IsCurrentUser(sid) && !IsWellKnownSid(sid, WinLocalSystemSid)) mode |= 0066;
    }
    LocalFree(descriptor);
    return mode;
}

}  // namespace testsupport
