// A callback table that wraps a real one slot by slot: it counts every call
// and fails chosen services on demand, so tests can watch vorn use the table
// and drive its error paths (in the manner of SQLite's syscall overrides).
#ifndef QUELT_TEST_WRAPPED_TABLE_H
#define QUELT_TEST_WRAPPED_TABLE_H

#include <string>
#include <vector>

#include "callback_table.h"
#include "vorn_services.h"

namespace testsupport {

enum Slot {
    kAllocBlock, kFreeBlock, kCompareBlocks,
    kOpenStream, kCloseStream, kReadStream, kWriteStream, kFlushStream, kDeleteFile,
    kStreamPosition, kSeekStream, kStreamAtEnd, kStreamError, kFileIsReadable,
    kMakeThreadMutex, kDropThreadMutex, kEnterThreadMutex, kLeaveThreadMutex,
    kMakeProcessMutex, kDropProcessMutex, kEnterProcessMutex, kLeaveProcessMutex,
    kWriteLog, kIdleHookA, kIdleHookB,
    kFillRandom, kFillEntropy, kScrubEntropy, kToLocalTime,
    kReplaceFile, kSameFile, kMakeFileLock, kDropFileLock, kEnterFileLock, kLeaveFileLock,
    kAllocSecret, kFreeSecret, kFileFingerprint, kEnterFileLockWithin,
    kSlotCount
};

// Faults to inject; all off by default.
struct Faults {
    std::string openPath;        // openStream of this path gives null ...
    int openErrno = 0;           // ... with errno set to this
    std::string readPath;        // readStream on a stream opened from this path gives 0
    std::string writePath;       // writeStream on a stream opened from this path gives 0
    bool failRandom = false;     // fillRandom gives 0
    bool failThreadMutex = false;
    bool failProcessMutex = false;
    int fileLockErrno = 0;       // makeFileLock gives 0 with errno set to this
    bool failEnterFileLock = false;  // enterFileLock and enterFileLockWithin give 0
    bool failAllocSecret = false;  // allocSecret gives null
    int createErrno = 0;         // openStream with mode 1 gives null with errno set to this
    bool failLocalTime = false;  // toLocalTime gives 0, as for a time it cannot convert
    // Called before every file slot (open, close, read, write, flush, seek,
    // replace) with the running count of such calls; a crash test kills the
    // process there.
    void (*beforeFileCall)(int count) = nullptr;
};

// Sets the table and the services record to wrap (usually the system's own), clears counts and faults.
void InstallBase(const CallbackTable& base, const VornServices& services);
// The wrapping table and record: every slot that the base fills, wrapped.
CallbackTable WrappedTable();
VornServices WrappedServices();

int Count(Slot slot);
void ResetCounts();
Faults& CurrentFaults();
void ClearFaults();

// Messages that went through writeLog since the last ResetCounts.
std::vector<std::string> LogMessages();

}  // namespace testsupport

#endif
