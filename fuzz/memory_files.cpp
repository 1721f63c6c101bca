#include "memory_files.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "callbacks/services.h"
#include "companions.h"
#include "vorn.h"
#include "fuzz_support.h"
#include "log/log_path.h"
#include "vorn.h"

namespace fuzzing {
namespace {

// One file; names in the folder point to it, as links do.
struct Node {
    Bytes bytes;
    bool unreadable = false;   // its rights let nobody read it
    bool shared = false;       // its rights reach beyond its owner
    std::uint64_t serial = 0;  // never given to another node, as a file id with its generation
};
using File = Node*;

struct Stream {
    File file;
    std::size_t position = 0;
    bool writable = false;
    bool atEnd = false;
    bool error = false;
};

struct FileLock {
    bool held = false;
};

std::map<std::string, File> gFolder;
// Every node made since the folder was last emptied with no stream open, so
// that a file stays while a stream has it, as on POSIX. Not shared_ptr: its
// count takes other branches once the process has a second thread, which
// would make the coverage of one input differ from run to run.
std::vector<std::unique_ptr<Node>> gNodes;
std::uint64_t gSerials = 0;
bool gReadOnlyFolder = false;
int gUnlockedWrites = 0;
int gOpenHandles = 0;
int gLocksHeld = 0;
int gProcessMutexDepth = 0;

void CountWrite() {
    if (!HoldsStoreLock()) ++gUnlockedWrites;
}

File Find(const char* path) {
    const auto found = gFolder.find(path);
    return found != gFolder.end() ? found->second : nullptr;
}

File NewNode() {
    gNodes.push_back(std::make_unique<Node>());
    gNodes.back()->serial = ++gSerials;
    return gNodes.back().get();
}

Stream* AsStream(void* stream) { return static_cast<Stream*>(stream); }

// mode 1: create or truncate; 2: existing, read only; 3: the same for a
// secret, refused when its rights reach beyond its owner; else existing,
// read and write.
void* OpenStream(const char* path, std::int32_t mode) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    File file = Find(path);
    if (mode == 1) CountWrite();
    if (file != nullptr && file->unreadable) {
        errno = EACCES;
        return nullptr;
    }
    if (mode == 1) {
        // A read-only folder still lets an existing file be rewritten in place.
        if (file == nullptr) {
            if (gReadOnlyFolder) {
                errno = EACCES;
                return nullptr;
            }
            file = NewNode();
            gFolder[path] = file;
        }
        file->bytes.clear();
    } else if (file == nullptr) {
        errno = ENOENT;
        return nullptr;
    } else if (mode == 3 && file->shared) {
        errno = EPERM;
        return nullptr;
    }
    auto* stream = new Stream;
    stream->file = file;
    stream->writable = mode != 2 && mode != 3;
    ++gOpenHandles;
    return stream;
}

std::int32_t CloseStream(void* stream) {
    if (stream == nullptr) return EOF;
    delete AsStream(stream);
    --gOpenHandles;
    return 0;
}

// Like fread and fwrite of one item of count bytes: 1 when all of it moved.
std::size_t ReadStream(void* buffer, std::size_t count, void* handle) {
    Stream* stream = AsStream(handle);
    if (stream == nullptr || buffer == nullptr || count == 0) return 0;
    const Bytes& bytes = stream->file->bytes;
    const std::size_t available = stream->position < bytes.size() ? bytes.size() - stream->position : 0;
    const std::size_t taken = available < count ? available : count;
    if (taken > 0) std::memcpy(buffer, bytes.data() + stream->position, taken);
    stream->position += taken;
    if (taken < count) {
        stream->atEnd = true;
        return 0;
    }
    return 1;
}

std::size_t WriteStream(const void* buffer, std::size_t count, void* handle) {
    Stream* stream = AsStream(handle);
    if (stream == nullptr || buffer == nullptr || count == 0) return 0;
    CountWrite();
    if (!stream->writable) {
        stream->error = true;
        errno = EBADF;
        return 0;
    }
    Bytes& bytes = stream->file->bytes;
    if (bytes.size() < stream->position + count) bytes.resize(stream->position + count);
    std::memcpy(bytes.data() + stream->position, buffer, count);
    stream->position += count;
    return 1;
}

std::int32_t FlushStream(void* stream) { return stream != nullptr ? 0 : EOF; }

std::int32_t DeleteFile(const char* path) {
    if (path == nullptr) return -1;
    CountWrite();
    if (gReadOnlyFolder) {
        errno = EACCES;
        return -1;
    }
    if (gFolder.erase(path) == 0) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

long StreamPosition(void* stream) {
    return stream != nullptr ? static_cast<long>(AsStream(stream)->position) : -1L;
}

std::int32_t SeekStream(void* handle, long offset, std::int32_t origin) {
    Stream* stream = AsStream(handle);
    if (stream == nullptr) return -1;
    long base;
    switch (origin) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = static_cast<long>(stream->position); break;
        case SEEK_END: base = static_cast<long>(stream->file->bytes.size()); break;
        default: errno = EINVAL; return -1;
    }
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > LONG_MAX - offset)) {
        errno = EINVAL;
        return -1;
    }
    stream->position = static_cast<std::size_t>(base + offset);
    stream->atEnd = false;
    return 0;
}

std::int32_t StreamAtEnd(void* stream, const std::int32_t* value) {
    if (stream == nullptr || value == nullptr) return -1;
    return AsStream(stream)->atEnd ? -1 : *value;
}

std::int32_t StreamError(void* stream) { return stream != nullptr ? (AsStream(stream)->error ? 1 : 0) : 1; }

std::int32_t FileIsReadable(const char* path) {
    if (path == nullptr) return 0;
    const File file = Find(path);
    return file != nullptr && !file->unreadable ? 1 : 0;
}

std::int32_t ReplaceFile(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) {
        errno = EINVAL;
        return -1;
    }
    CountWrite();
    if (gReadOnlyFolder) {
        errno = EACCES;
        return -1;
    }
    File file = Find(from);
    if (file == nullptr) {
        errno = ENOENT;
        return -1;
    }
    // Streams open on the replaced file keep it, as after rename(2).
    gFolder.erase(from);
    gFolder[to] = file;
    return 0;
}

// The node's serial, its size and a digest of its bytes: another version of
// a file always has another one, as a file replaced on disk has.
std::int32_t FileFingerprint(const char* path, std::uint64_t out[4]) {
    const File file = path != nullptr ? Find(path) : nullptr;
    if (file == nullptr || out == nullptr) return 0;
    std::uint64_t digest = 14695981039346656037ull;
    for (const unsigned char byte : file->bytes) digest = (digest ^ byte) * 1099511628211ull;
    out[0] = 1;
    out[1] = file->serial;
    out[2] = file->bytes.size();
    out[3] = digest;
    return 1;
}

std::int32_t SameFile(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return 0;
    const File first = Find(a);
    return first != nullptr && first == Find(b) ? 1 : 0;
}

// The lock file is made as on disk, so that it sits in the folder beside the copies.
std::int32_t MakeFileLock(const char* path, void** slot) {
    if (path == nullptr || slot == nullptr || *slot != nullptr) {
        errno = EINVAL;
        return 0;
    }
    if (Find(path) == nullptr) {
        if (gReadOnlyFolder) {
            errno = EACCES;
            return 0;
        }
        gFolder[path] = NewNode();
    }
    *slot = new FileLock;
    ++gOpenHandles;
    return 1;
}

void DropFileLock(void* handle) {
    if (handle == nullptr) return;
    auto* lock = static_cast<FileLock*>(handle);
    if (lock->held) --gLocksHeld;
    delete lock;
    --gOpenHandles;
}

std::int32_t EnterFileLock(void* handle) {
    if (handle == nullptr) return 0;
    auto* lock = static_cast<FileLock*>(handle);
    // The real lock waits for its own holder here: a second enter would hang forever.
    if (lock->held) Fault("store lock entered again by its holder; this deadlocks with the real lock");
    lock->held = true;
    ++gLocksHeld;
    return 1;
}

void LeaveFileLock(void* handle) {
    if (handle == nullptr) return;
    auto* lock = static_cast<FileLock*>(handle);
    if (lock->held) {
        lock->held = false;
        --gLocksHeld;
    }
}

// The in-memory store belongs to this process alone: the machine-wide process
// mutex would only make the fuzzer wait for unrelated processes of the user.
int gProcessMutex;

std::int32_t MakeProcessMutex(void** slot) {
    if (slot == nullptr || *slot != nullptr) return 0;
    *slot = &gProcessMutex;
    ++gOpenHandles;
    return 1;
}

void DropProcessMutex(void* handle) {
    if (handle != nullptr) --gOpenHandles;
}

void EnterProcessMutex(void* handle) {
    if (handle != nullptr) ++gProcessMutexDepth;
}

void LeaveProcessMutex(void* handle) {
    if (handle != nullptr && gProcessMutexDepth > 0) --gProcessMutexDepth;
}

}  // namespace

CallbackTable MemoryTable() {
    CallbackTable table;
    quelt::BuildCallbackTable(&table);
    table.openStream = OpenStream;
    table.closeStream = CloseStream;
    table.readStream = ReadStream;
    table.writeStream = WriteStream;
    table.flushStream = FlushStream;
    table.deleteFile = DeleteFile;
    table.streamPosition = StreamPosition;
    table.seekStream = SeekStream;
    table.streamAtEnd = StreamAtEnd;
    table.streamError = StreamError;
    table.fileIsReadable = FileIsReadable;
    table.makeProcessMutex = MakeProcessMutex;
    table.dropProcessMutex = DropProcessMutex;
    table.enterProcessMutex = EnterProcessMutex;
    table.leaveProcessMutex = LeaveProcessMutex;
    return table;
}

VornServices MemoryServices() {
    VornServices services;
    quelt::BuildVornServices(&services);
    services.replaceFile = ReplaceFile;
    services.sameFile = SameFile;
    services.fileFingerprint = FileFingerprint;
    services.makeFileLock = MakeFileLock;
    services.dropFileLock = DropFileLock;
    services.enterFileLock = EnterFileLock;
    services.leaveFileLock = LeaveFileLock;
    return services;
}

void RegisterMemoryTable() {
    quelt::SetLogFilePath(LogFilePath().c_str());
    const CallbackTable table = MemoryTable();
    std::uint32_t status = PlimRegFuncEx(&table);
    if (status != 0) Fault("PlimRegFuncEx refused the in-memory table: 0x%X", status);
    const VornServices services = MemoryServices();
    status = PlimRegServicesEx(&services);
    if (status != 0) Fault("PlimRegServicesEx refused the in-memory services: 0x%X", status);
}

void ResetFiles() {
    gFolder.clear();
    if (gOpenHandles == 0) gNodes.clear();
    gReadOnlyFolder = false;
    gUnlockedWrites = 0;
}

void SetReadOnlyFolder(bool readOnly) { gReadOnlyFolder = readOnly; }

void PutFile(const std::string& path, const Bytes& bytes) {
    File file = NewNode();
    file->bytes = bytes;
    gFolder[path] = file;
}

void MakeUnreadable(const std::string& path) {
    const File file = Find(path.c_str());
    if (file != nullptr) file->unreadable = true;
}

void ShareRights(const std::string& path) {
    const File file = Find(path.c_str());
    if (file != nullptr) file->shared = true;
}

void LinkFile(const std::string& existing, const std::string& alias) {
    const File file = Find(existing.c_str());
    if (file != nullptr) gFolder[alias] = file;
}

bool GetFile(const std::string& path, Bytes* bytes) {
    const File file = Find(path.c_str());
    if (file == nullptr) return false;
    *bytes = file->bytes;
    return true;
}

bool FileExists(const std::string& path) { return Find(path.c_str()) != nullptr; }

bool HoldsStoreLock() { return gLocksHeld > 0 || gProcessMutexDepth > 0; }

int UnlockedWrites() { return gUnlockedWrites; }

int OpenHandles() { return gOpenHandles; }

}  // namespace fuzzing
