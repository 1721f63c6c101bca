// The key store's own files on Windows: its copies, a custody key file and
// the store lock (callbacks/store_file_win.cpp).
#ifndef QUELT_CALLBACKS_STORE_FILE_WIN_H
#define QUELT_CALLBACKS_STORE_FILE_WIN_H

#include <windows.h>

namespace quelt {

// Opens path as OpenOwnFile (platform/own_file_win.h) does, and logs a
// refusal, naming the file by shown (its path as the caller gave it) and by
// what it is ("key-store file", "store lock"). On failure
// INVALID_HANDLE_VALUE, with errno set.
HANDLE OpenStoreFile(const wchar_t* path, DWORD access, DWORD disposition, const char* shown, const char* what);

}  // namespace quelt

#endif
