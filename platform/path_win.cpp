// Long paths on Windows: the ANSI file functions stop at MAX_PATH (260)
// characters, but key-store paths of up to 512, and longer ones when a store is
// created, must open. The wide functions take any length in the "\\?\" form,
// which is taken literally: it needs a full path with backslashes, which
// GetFullPathNameW makes.
#include "platform/path_win.h"

#include <windows.h>

#include <cwchar>
#include <new>

namespace quelt {
namespace {

std::unique_ptr<wchar_t[]> Allocate(std::size_t count) { return std::unique_ptr<wchar_t[]>(new (std::nothrow) wchar_t[count]); }

std::unique_ptr<wchar_t[]> Widen(const char* path) {
    const int count = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (count <= 0) return nullptr;
    auto wide = Allocate(static_cast<std::size_t>(count));
    if (wide == nullptr || MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide.get(), count) != count)
        return nullptr;
    return wide;
}

// "\\?\C:\dir\file" for a drive path, "\\?\UNC\server\share\file" for "\\server\share\file".
std::unique_ptr<wchar_t[]> LongForm(const wchar_t* path) {
    const DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (needed == 0) return nullptr;
    auto full = Allocate(needed);
    if (full == nullptr) return nullptr;
    const DWORD length = GetFullPathNameW(path, needed, full.get(), nullptr);
    if (length == 0 || length >= needed) return nullptr;
    if (std::wcsncmp(full.get(), L"\\\\?\\", 4) == 0) return full;
    const bool unc = std::wcsncmp(full.get(), L"\\\\", 2) == 0;
    const wchar_t* prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
    const wchar_t* rest = unc ? full.get() + 1 : full.get();  // UNC keeps one backslash of its two
    const std::size_t prefixLength = std::wcslen(prefix);
    const std::size_t restLength = std::wcslen(rest);
    auto result = Allocate(prefixLength + restLength + 1);
    if (result == nullptr) return nullptr;
    std::wmemcpy(result.get(), prefix, prefixLength);
    std::wmemcpy(result.get() + prefixLength, rest, restLength + 1);
    return result;
}

}  // namespace

std::unique_ptr<wchar_t[]> WidePath(const char* path) {
    auto wide = Widen(path);
    if (wide == nullptr || std::wcslen(wide.get()) < MAX_PATH) return wide;
    return LongForm(wide.get());
}

}  // namespace quelt
