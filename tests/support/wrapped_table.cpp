/*
 * Keeps copies of a base callback table and services record and hands out tables whose slots point
 * at the wrappers here. A call on a wrapped slot raises that slot's counter, runs the
 * beforeFileCall hook if it is one of the file calls, and then either answers with an injected
 * failure or goes on to the base function. InstallBase has to come before WrappedTable and
 * WrappedServices, since those look at the copies to decide which slots to fill. Faults are looked
 * up at call time, so a test may change them after the table has been handed out.
 */
#include "wrapped_table.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

namespace testsupport {
namespace {

CallbackTable gBase;
VornServices gBaseServices;
// Indexed by Slot, with kSlotCount as the size. The counters are atomic, so wrappers can count
// from several threads without taking gMutex.
std::atomic<int> gCounts[kSlotCount];
Faults gFaults;
std::mutex gMutex;  // guards the maps and the log below
// The path each open stream was opened with, keyed by the handle the base gave. openStream adds
// the entry, closeStream drops it, and the read and write faults look it up through PathOf.
std::map<void*, std::string> gStreamPaths;
std::vector<std::string> gLog;

void Hit(Slot slot) { gCounts[slot].fetch_add(1); }

std::atomic<int> gFileCalls{0};
// fetch_add gives the value before the add, so the first file call after ResetCounts has count 1.
// The hook runs before any fault check or base call: with calls made one at a time, a hook that
// ends the process at count 3 leaves two calls done and the third not begun.
void FileCall() {
    const int count = gFileCalls.fetch_add(1) + 1;
    if (gFaults.beforeFileCall != nullptr) gFaults.beforeFileCall(count);
}

// Gives an empty string for a stream that has no entry.
std::string PathOf(void* stream) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gStreamPaths.find(stream);
    return it == gStreamPaths.end() ? std::string() : it->second;
}

void* allocBlock(size_t n) { Hit(kAllocBlock); return gBase.allocBlock(n); }
void freeBlock(void* p) { Hit(kFreeBlock); gBase.freeBlock(p); }
int32_t compareBlocks(const void* a, const void* b, size_t n) { Hit(kCompareBlocks); return gBase.compareBlocks(a, b, n); }

void* openStream(const char* path, int32_t mode) {
    Hit(kOpenStream);
    FileCall();
    // The null check comes first because comparing a std::string with a null pointer is undefined.
    // The match is on the text of the path, so another spelling of the same file is let through.
    if (path != nullptr && !gFaults.openPath.empty() && gFaults.openPath == path) {
        errno = gFaults.openErrno;
        return nullptr;
    }
    // Strikes whatever the path is, but only after the openPath check, so openErrno wins when both
    // faults fit the call.
    if (mode == 1 && gFaults.createErrno != 0) {
        errno = gFaults.createErrno;
        return nullptr;
    }
    void* stream = gBase.openStream(path, mode);
    const int saved = errno;  // the caller decides by errno right after the call
    if (stream != nullptr) {
        std::lock_guard<std::mutex> lock(gMutex);
        // Assignment replaces an older entry, should the base give the same handle value again.
        gStreamPaths[stream] = path;
    }
    errno = saved;
    return stream;
}
int32_t closeStream(void* s) {
    Hit(kCloseStream);
    FileCall();
    {
        // The entry goes before the base closes the stream. Once closed, the same handle value may
        // be given to an open on another thread, and erasing afterwards could remove the new
        // stream's path.
        std::lock_guard<std::mutex> lock(gMutex);
        gStreamPaths.erase(s);
    }
    return gBase.closeStream(s);
}
size_t readStream(void* b, size_t n, void* s) {
    Hit(kReadStream);
    FileCall();
    // The test for an empty readPath is needed: PathOf gives an empty string for an unknown
    // stream, which would otherwise equal a fault that is switched off. The base is not called, so
    // the stream does not advance.
    if (!gFaults.readPath.empty() && PathOf(s) == gFaults.readPath) return 0;
    return gBase.readStream(b, n, s);
}
size_t writeStream(const void* b, size_t n, void* s) {
    Hit(kWriteStream);
    FileCall();
    if (!gFaults.writePath.empty() && PathOf(s) == gFaults.writePath) return 0;
    return gBase.writeStream(b, n, s);
}
int32_t flushStream(void* s) { Hit(kFlushStream); FileCall(); return gBase.flushStream(s); }
// Has its own slot counter but does not go through FileCall, so deletions do not move the count
// that beforeFileCall sees.
int32_t deleteFile(const char* p) { Hit(kDeleteFile); return gBase.deleteFile(p); }
long streamPosition(void* s) { Hit(kStreamPosition); return gBase.streamPosition(s); }
int32_t seekStream(void* s, long o, int32_t w) { Hit(kSeekStream); FileCall(); return gBase.seekStream(s, o, w); }
int32_t streamAtEnd(void* s, const int32_t* v) { Hit(kStreamAtEnd); return gBase.streamAtEnd(s, v); }
int32_t streamError(void* s) { Hit(kStreamError); return gBase.streamError(s); }
int32_t fileIsReadable(const char* p) { Hit(kFileIsReadable); return gBase.fileIsReadable(p); }

int32_t makeThreadMutex(void** slot) {
    Hit(kMakeThreadMutex);
    // On the injected failure the base is not called and *slot is left unwritten.
    return gFaults.failThreadMutex ? 0 : gBase.makeThreadMutex(slot);
}
void dropThreadMutex(void* h) { Hit(kDropThreadMutex); gBase.dropThreadMutex(h); }
void enterThreadMutex(void* h) { Hit(kEnterThreadMutex); gBase.enterThreadMutex(h); }
void leaveThreadMutex(void* h) { Hit(kLeaveThreadMutex); gBase.leaveThreadMutex(h); }
int32_t makeProcessMutex(void** slot) {
    Hit(kMakeProcessMutex);
    return gFaults.failProcessMutex ? 0 : gBase.makeProcessMutex(slot);
}
void dropProcessMutex(void* h) { Hit(kDropProcessMutex); gBase.dropProcessMutex(h); }
void enterProcessMutex(void* h) { Hit(kEnterProcessMutex); gBase.enterProcessMutex(h); }
void leaveProcessMutex(void* h) { Hit(kLeaveProcessMutex); gBase.leaveProcessMutex(h); }

void writeLog(int32_t level, const char* module, const char* file, int32_t line, const char* message) {
    Hit(kWriteLog);
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // A null message is kept as an empty entry, so the log still grows by one per call.
        gLog.emplace_back(message != nullptr ? message : "");
    }
    // The base runs after gMutex is released. The mutex is not recursive, so a base logger that
    // came back into a wrapped slot needing it would otherwise deadlock.
    gBase.writeLog(level, module, file, line, message);
}
void idleHookA() { Hit(kIdleHookA); gBase.idleHookA(); }
void idleHookB() { Hit(kIdleHookB); gBase.idleHookB(); }

int32_t fillRandom(void* b, size_t n) {
    Hit(kFillRandom);
    return gFaults.failRandom ? 0 : gBase.fillRandom(b, n);
}
int32_t fillEntropy(void** b, size_t n) { Hit(kFillEntropy); return gBase.fillEntropy(b, n); }
void scrubEntropy(void* b, size_t n) { Hit(kScrubEntropy); gBase.scrubEntropy(b, n); }
int32_t toLocalTime(const int64_t* t, struct tm* r) {
    Hit(kToLocalTime);
    return gFaults.failLocalTime ? 0 : gBase.toLocalTime(t, r);
}

int32_t replaceFile(const char* from, const char* to) {
    Hit(kReplaceFile);
    // Counts as a file call although it belongs to the services record, so a crash hook can also
    // stop just before a file is replaced.
    FileCall();
    return gBaseServices.replaceFile(from, to);
}
int32_t sameFile(const char* a, const char* b) { Hit(kSameFile); return gBaseServices.sameFile(a, b); }
int32_t makeFileLock(const char* path, void** slot) {
    Hit(kMakeFileLock);
    if (gFaults.fileLockErrno != 0) {
        errno = gFaults.fileLockErrno;
        return 0;
    }
    return gBaseServices.makeFileLock(path, slot);
}
void dropFileLock(void* h) { Hit(kDropFileLock); gBaseServices.dropFileLock(h); }
int32_t enterFileLock(void* h) {
    Hit(kEnterFileLock);
    return gFaults.failEnterFileLock ? 0 : gBaseServices.enterFileLock(h);
}
int32_t enterFileLockWithin(void* h, uint32_t milliseconds, int64_t* holder) {
    Hit(kEnterFileLockWithin);
    // Shares its switch with enterFileLock. On the injected failure there is no waiting, and
    // *holder is not written.
    return gFaults.failEnterFileLock ? 0 : gBaseServices.enterFileLockWithin(h, milliseconds, holder);
}
void leaveFileLock(void* h) { Hit(kLeaveFileLock); gBaseServices.leaveFileLock(h); }
void* allocSecret(size_t n) {
    Hit(kAllocSecret);
    return gFaults.failAllocSecret ? nullptr : gBaseServices.allocSecret(n);
}
void freeSecret(void* p, size_t n) { Hit(kFreeSecret); gBaseServices.freeSecret(p, n); }
int32_t fileFingerprint(const char* p, uint64_t out[4]) { Hit(kFileFingerprint); return gBaseServices.fileFingerprint(p, out); }

// Wraps a slot only where the base has one, so a missing slot stays missing.
template <typename F>
void Wrap(F* slot, F base, F wrapper) {
    *slot = base != nullptr ? wrapper : nullptr;
}

}  // namespace

// The records are copied, so the caller's own may go away afterwards, while the functions they
// point to must stay callable. Tables handed out earlier keep their set of slots but now call the
// new base, so take fresh ones after each InstallBase.
void InstallBase(const CallbackTable& base, const VornServices& services) {
    gBase = base;
    gBaseServices = services;
    ClearFaults();
    ResetCounts();
}

CallbackTable WrappedTable() {
    // Starts with every field null, and Wrap then fills the slots that the base has.
    CallbackTable t{};
    Wrap(&t.allocBlock, gBase.allocBlock, &allocBlock);
    Wrap(&t.freeBlock, gBase.freeBlock, &freeBlock);
    Wrap(&t.compareBlocks, gBase.compareBlocks, &compareBlocks);
    Wrap(&t.openStream, gBase.openStream, &openStream);
    Wrap(&t.closeStream, gBase.closeStream, &closeStream);
    Wrap(&t.readStream, gBase.readStream, &readStream);
    Wrap(&t.writeStream, gBase.writeStream, &writeStream);
    Wrap(&t.flushStream, gBase.flushStream, &flushStream);
    Wrap(&t.deleteFile, gBase.deleteFile, &deleteFile);
    Wrap(&t.streamPosition, gBase.streamPosition, &streamPosition);
    Wrap(&t.seekStream, gBase.seekStream, &seekStream);
    Wrap(&t.streamAtEnd, gBase.streamAtEnd, &streamAtEnd);
    Wrap(&t.streamError, gBase.streamError, &streamError);
    Wrap(&t.fileIsReadable, gBase.fileIsReadable, &fileIsReadable);
    Wrap(&t.makeThreadMutex, gBase.makeThreadMutex, &makeThreadMutex);
    Wrap(&t.dropThreadMutex, gBase.dropThreadMutex, &dropThreadMutex);
    Wrap(&t.enterThreadMutex, gBase.enterThreadMutex, &enterThreadMutex);
    Wrap(&t.leaveThreadMutex, gBase.leaveThreadMutex, &leaveThreadMutex);
    Wrap(&t.makeProcessMutex, gBase.makeProcessMutex, &makeProcessMutex);
    Wrap(&t.dropProcessMutex, gBase.dropProcessMutex, &dropProcessMutex);
    Wrap(&t.enterProcessMutex, gBase.enterProcessMutex, &enterProcessMutex);
    Wrap(&t.leaveProcessMutex, gBase.leaveProcessMutex, &leaveProcessMutex);
    Wrap(&t.writeLog, gBase.writeLog, &writeLog);
    Wrap(&t.idleHookA, gBase.idleHookA, &idleHookA);
    Wrap(&t.idleHookB, gBase.idleHookB, &idleHookB);
    Wrap(&t.fillRandom, gBase.fillRandom, &fillRandom);
    Wrap(&t.fillEntropy, gBase.fillEntropy, &fillEntropy);
    Wrap(&t.scrubEntropy, gBase.scrubEntropy, &scrubEntropy);
    Wrap(&t.toLocalTime, gBase.toLocalTime, &toLocalTime);
    return t;
}

VornServices WrappedServices() {
    VornServices s{};
    // The size is that of the record as compiled here, not the value found in the base.
    s.size = sizeof s;
    Wrap(&s.replaceFile, gBaseServices.replaceFile, &replaceFile);
    Wrap(&s.sameFile, gBaseServices.sameFile, &sameFile);
    Wrap(&s.makeFileLock, gBaseServices.makeFileLock, &makeFileLock);
    Wrap(&s.dropFileLock, gBaseServices.dropFileLock, &dropFileLock);
    Wrap(&s.enterFileLock, gBaseServices.enterFileLock, &enterFileLock);
    Wrap(&s.leaveFileLock, gBaseServices.leaveFileLock, &leaveFileLock);
    Wrap(&s.allocSecret, gBaseServices.allocSecret, &allocSecret);
    Wrap(&s.freeSecret, gBaseServices.freeSecret, &freeSecret);
    Wrap(&s.fileFingerprint, gBaseServices.fileFingerprint, &fileFingerprint);
    Wrap(&s.enterFileLockWithin, gBaseServices.enterFileLockWithin, &enterFileLockWithin);
    return s;
}

int Count(Slot slot) { return gCounts[slot].load(); }

// Also restarts the count given to beforeFileCall and empties the log. gStreamPaths is left alone,
// because streams may be open across a reset and the path faults still need their entries.
void ResetCounts() {
    for (auto& count : gCounts) count.store(0);
    gFileCalls.store(0);
    std::lock_guard<std::mutex> lock(gMutex);
    gLog.clear();
}

// This is the live record, not a copy: a change takes effect at the next wrapped call.
Faults& CurrentFaults() { return gFaults; }

void ClearFaults() { gFaults = Faults(); }

std::vector<std::string> LogMessages() {
    // The copy is made under the lock, so the caller can walk it while other threads go on
    // logging.
    std::lock_guard<std::mutex> lock(gMutex);
    return gLog;
}

}  // namespace testsupport
