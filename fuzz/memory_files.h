// An in-memory stand-in for the key-store folder (and the custody's key file),
// behind the callback table's file and lock slots. Inputs become key-store files without touching
// the disk, and every write vorn makes can be watched: the fuzz targets check
// that writes happen only under the store lock and that a refused load left
// both copies as they were.
#ifndef QUELT_FUZZ_MEMORY_FILES_H
#define QUELT_FUZZ_MEMORY_FILES_H

#include <cstddef>
#include <string>
#include <vector>

#include "callback_table.h"
#include "vorn_services.h"

namespace fuzzing {

using Bytes = std::vector<unsigned char>;

// Where the targets keep their in-memory key store.
constexpr const char kPrimaryPath[] = "/store/keys.vks";
constexpr const char kBackupPath[] = "/store/keys.vks.bak";

// The system's own table with the file slots served from memory and the
// store lock and process mutex kept in this process, which alone sees the store.
CallbackTable MemoryTable();
// The system's own services record with the file services and the store lock served from memory.
VornServices MemoryServices();
// Registers MemoryTable and MemoryServices with vorn, with the debug log in the scratch folder;
// aborts when vorn refuses it.
void RegisterMemoryTable();

// Empties the folder, makes it writable again and clears the count of
// unlocked writes. Streams still open keep their files, as on POSIX.
void ResetFiles();
// A folder the process may only read: creating, replacing and deleting files
// in it fail with EACCES, as does making a lock file that is not there yet.
void SetReadOnlyFolder(bool readOnly);

void PutFile(const std::string& path, const Bytes& bytes);
// Takes every right to read away from the file at path: opening it fails with
// EACCES. A file renamed over it later is readable again.
void MakeUnreadable(const std::string& path);
// Gives others rights to the file at path: opening it as a secret (mode 3)
// fails with EPERM.
void ShareRights(const std::string& path);
// A second name for an existing file, like a hard link.
void LinkFile(const std::string& existing, const std::string& alias);
bool GetFile(const std::string& path, Bytes* bytes);
bool FileExists(const std::string& path);

// Whether vorn holds the store lock (a file lock or the process mutex) now.
bool HoldsStoreLock();
// File writes (create, write, replace, delete) made without the store lock since ResetFiles.
int UnlockedWrites();
// Open streams and file locks made through the table and not yet closed or dropped.
int OpenHandles();

}  // namespace fuzzing

#endif
