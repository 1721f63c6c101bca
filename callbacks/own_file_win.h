// Files that only their owner uses, on Windows: the key-store copies and the
// store lock beside them (callbacks/own_file_win.cpp).
#ifndef QUELT_CALLBACKS_OWN_FILE_WIN_H
#define QUELT_CALLBACKS_OWN_FILE_WIN_H

#include <windows.h>

namespace quelt {

// The errno value that stands for a Windows error code (ENOENT for a missing
// file or folder, EACCES for access denied, EROFS for a write-protected medium).
int ErrnoOf(DWORD error);

// Whether the file's owner is the process's user, or the owner it gives new
// objects (Administrators, for an elevated administrator); false when the
// owner cannot be read. True on a file system that keeps no owners (FAT).
bool IsOwnedByUs(HANDLE file);

// Whether path names a folder. CreateFileW refuses a folder with access
// denied; this tells that apart from a file the process may not open.
bool IsFolder(const wchar_t* path);

// Why an open handle is not a regular file of the process's user, or null
// when it is one: a reparse point (*error ELOOP), a device, a pipe, a folder
// or another user's file (*error EPERM).
const char* OwnFileRefusal(HANDLE file, int* error);

// Opens path with CreateFileW, sharing read, write and delete, without
// following a reparse point; a file it creates gets the owner-only
// descriptor. The handle is kept only when OwnFileRefusal finds nothing, and
// a refusal is logged, naming shown and what. On failure
// INVALID_HANDLE_VALUE, with errno set.
HANDLE OpenOwnFile(const wchar_t* path, DWORD access, DWORD disposition, const char* shown, const char* what);

}  // namespace quelt

#endif
