// An in-memory stand-in for the key-store folder, behind the callback table's
// file and lock slots. Inputs become key-store files without touching
// the disk, and every write vorn makes can be watched: the fuzz targets check
// that writes happen only under the store lock and that a refused load left
// both copies as they were.
#ifndef QUELT_FUZZ_MEMORY_FILES_H
#define QUELT_FUZZ_MEMORY_FILES_H

#include <cstddef>
#include <string>
#include <vector>

#include "callback_table.h"

namespace fuzzing {

using Bytes = std::vector<unsigned char>;

// Where the targets keep their in-memory key store.
constexpr const char kPrimaryPath[] = "/store/keys.vks";
constexpr const char kBackupPath[] = "/store/keys.vks.bak";

// Faults the next calls see; all off by default.
struct FileFaults {
    std::string unreadable;  // opening this path for reading fails with EACCES
    bool readOnlyFolder = false;  // creating, replacing and deleting fail with EACCES
};

// The system's own table with the file slots served from memory and the
// store lock and process mutex kept in this process, which alone sees the store.
CallbackTable MemoryTable();
// Registers MemoryTable with vorn, with the debug log in the scratch folder;
// aborts when vorn refuses it.
void RegisterMemoryTable();

// Empties the folder and clears the faults. Streams still open keep their
// files, as on POSIX; a leaked stream shows up as a leak.
void ResetFiles();
FileFaults& Faults();

void PutFile(const std::string& path, const Bytes& bytes);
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
