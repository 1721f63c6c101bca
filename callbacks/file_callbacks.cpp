// The file slots: thin pass-throughs to the C library's buffered streams.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "callbacks/platform.h"
#include "callbacks/services.h"

namespace quelt {
namespace {

std::FILE* AsFile(void* stream) { return static_cast<std::FILE*>(stream); }

bool TooLong(const char* path) { return std::strlen(path) > kMaxPathLength; }

StoreOpen OpenModeOf(std::int32_t mode) {
    switch (mode) {
        case 1: return StoreOpen::kCreate;
        case 2: return StoreOpen::kReadOnly;
        case 3: return StoreOpen::kReadSecret;
        default: return StoreOpen::kReadWrite;
    }
}

}  // namespace

void* openStream(const char* path, std::int32_t mode) {
    if (path == nullptr) return nullptr;
    const StoreOpen how = OpenModeOf(mode);
    if (how != StoreOpen::kCreate && TooLong(path)) {
        errno = ENAMETOOLONG;  // the caller tells a missing file from an unusable one by errno
        return nullptr;
    }
    std::FILE* stream = OpenKeyStoreStream(path, how);
    // Key bytes go straight between the caller's buffer and the file, leaving
    // no copy in a stdio buffer that nobody wipes.
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

// A null stream does nothing and reports failure; fflush(NULL) in particular
// would flush every stream of the process.
std::int32_t closeStream(void* stream) { return stream != nullptr ? std::fclose(AsFile(stream)) : EOF; }

std::size_t readStream(void* buffer, std::size_t count, void* stream) {
    if (stream == nullptr || buffer == nullptr) return 0;
    return std::fread(buffer, count, 1, AsFile(stream)) == 1 ? 1 : 0;
}

std::size_t writeStream(const void* buffer, std::size_t count, void* stream) {
    if (stream == nullptr || buffer == nullptr) return 0;
    return std::fwrite(buffer, count, 1, AsFile(stream)) == 1 ? 1 : 0;
}

// A flushed key-store copy must survive a power cut, not only a crash of the
// process: the library writes one copy, flushes it, then rewrites the other.
std::int32_t flushStream(void* stream) {
    if (stream == nullptr || std::fflush(AsFile(stream)) != 0) return EOF;
    return SyncToDevice(AsFile(stream)) == 0 ? 0 : EOF;
}

std::int32_t deleteFile(const char* path) { return path != nullptr ? std::remove(path) : -1; }

long streamPosition(void* stream) { return stream != nullptr ? std::ftell(AsFile(stream)) : -1L; }

std::int32_t seekStream(void* stream, long offset, std::int32_t origin) {
    return stream != nullptr ? std::fseek(AsFile(stream), offset, origin) : -1;
}

// The value is only read, never written: it is what the caller wants back while not at the end.
std::int32_t streamAtEnd(void* stream, const std::int32_t* value) {
    if (stream == nullptr || value == nullptr) return -1;
    return std::feof(AsFile(stream)) != 0 ? -1 : *value;
}

std::int32_t streamError(void* stream) { return stream != nullptr ? std::ferror(AsFile(stream)) : 1; }

std::int32_t fileIsReadable(const char* path) {
    if (path == nullptr || TooLong(path)) return 0;
    std::FILE* file = OpenForReading(path);
    if (file == nullptr) return 0;
    std::fclose(file);
    return 1;
}

// A copy is written beside its final name and renamed into place, so that a
// crash or a full disk leaves the old file or the new one, whole, never a torn one.
std::int32_t replaceFile(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return ReplaceKeyStoreFile(from, to) == 0 ? 0 : -1;
}

std::int32_t fileFingerprint(const char* path, std::uint64_t out[4]) {
    if (path == nullptr || out == nullptr) return 0;
    return FileFingerprint(path, out) ? 1 : 0;
}

std::int32_t sameFile(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return 0;
    return IsSameFile(a, b) ? 1 : 0;
}

}  // namespace quelt
