// Files that only their owner uses, on Windows: the key-store copies and the
// store lock beside them (callbacks/own_file_win.cpp).
#ifndef QUELT_CALLBACKS_OWN_FILE_WIN_H
#define QUELT_CALLBACKS_OWN_FILE_WIN_H

#include <windows.h>

namespace quelt {

// The errno value that stands for a Windows error code (ENOENT for a missing
// file or folder, EACCES for access denied, EROFS for a write-protected medium).
int ErrnoOf(DWORD error);

// Opens path with CreateFileW, sharing read, write and delete, without
// following a reparse point; a file it creates gets the owner-only
// descriptor. The handle is kept only for a regular file owned by the
// process's user: a reparse point gives errno ELOOP, a folder or another
// user's file EPERM, each with a log line naming shown and what. On failure
// INVALID_HANDLE_VALUE, with errno set and GetLastError() kept.
HANDLE OpenOwnFile(const wchar_t* path, DWORD access, DWORD disposition, const char* shown, const char* what);

}  // namespace quelt

#endif
