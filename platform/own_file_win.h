// Files that only their owner uses, on Windows: the key-store copies, the
// store lock beside them and the log file (platform/own_file_win.cpp).
#ifndef QUELT_PLATFORM_OWN_FILE_WIN_H
#define QUELT_PLATFORM_OWN_FILE_WIN_H

#include <windows.h>

#include <string>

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

// Who besides the process's user may read or write an open file, as a text
// for a log line ("its DACL lets S-1-1-0 read or write it"); empty when
// nobody else may. The handle needs READ_CONTROL (GENERIC_READ has it).
//
// Others, on Windows, are every account but the process's user (and the
// owner it gives new files), SYSTEM and the Administrators group: the last
// two can take any file anyway (backup and ownership privileges), as root
// can on POSIX. An allowing entry for anybody else that grants reading or
// writing the data (FILE_READ_DATA, FILE_WRITE_DATA, FILE_APPEND_DATA, the
// generic rights) or changing the rights themselves (WRITE_DAC, WRITE_OWNER)
// reaches beyond the user. So do a null DACL and a file system that keeps no
// rights (FAT), which let everyone in, and rights that cannot be read. Deny
// entries are not weighed against allowing ones: a file may be refused that
// is in fact private, never the other way round.
std::string AccessBeyondUser(HANDLE file);

// The same judgement of a DACL alone; null stands for a null DACL.
std::string DaclReach(PACL dacl);

// Why an open handle is not a regular file of the process's user, or null
// when it is one: a reparse point (*error ELOOP), a device, a pipe, a folder
// or another user's file (*error EPERM).
const char* OwnFileRefusal(HANDLE file, int* error);

// Opens path with CreateFileW, sharing read, write and delete, without
// following a reparse point; a file it creates gets the owner-only
// descriptor. The handle is kept only when OwnFileRefusal finds nothing. On
// failure INVALID_HANDLE_VALUE, with errno set; when what is at path was
// refused (a folder, or what OwnFileRefusal names), *refusal (when not null)
// says why, and is null otherwise.
HANDLE OpenOwnFile(const wchar_t* path, DWORD access, DWORD disposition, const char** refusal);

}  // namespace quelt

#endif
