/*
 * Loads one key-store copy into a StoreCopy whose state the loader can act on, and replaces a copy
 * through a temporary file. ReadCopy opens the file and hands the stream to Classify, which checks
 * the size, reads the bytes and has InspectStore judge them; DropCopy later gives back what was
 * kept. WriteCopy writes beside the target and then renames, and RemoveLeftover clears the
 * temporary file when a step fails. File calls go through the Services() table, except the rename,
 * which comes from OwnServices().
 */
#include "store/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ring/key_ring.h"
#include "services.h"
#include "store/format.h"
#include "vorn.h"

namespace vorn {
namespace {

constexpr std::int32_t kOpenCreate = 1;
constexpr std::int32_t kOpenReadOnly = 2;
constexpr const char kTempSuffix[] = ".tmp";
constexpr std::size_t kMaxTempPath = 4096;

// path + ".tmp" into out; false when it does not fit.
bool TempPath(const char* path, char* out, std::size_t size) {
    const int length = std::snprintf(out, size, "%s%s", path, kTempSuffix);
    // snprintf returns the length it wanted, without the NUL, so a length equal to size is already
    // cut short. With 4096 bytes, a path of 4091 characters makes 4095 and fits; one of 4092 makes
    // 4096 and is refused.
    return length > 0 && static_cast<std::size_t>(length) < size;
}

bool IsReadOnlyError(int error) { return error == EACCES || error == EROFS; }

// The file's size from its end position; -1 when the stream cannot tell.
long StreamSize(void* stream) {
    const CallbackTable& io = Services();
    if (io.seekStream(stream, 0, SEEK_END) != 0) return -1;
    const long size = io.streamPosition(stream);
    // Back to the start, or the read in Classify would begin at the end of the file.
    if (io.seekStream(stream, 0, SEEK_SET) != 0) return -1;
    return size;
}

// Leaves closing the stream to ReadCopy. A failure to get at the bytes, lack of memory included,
// gives kUnreadable; kDamaged is kept for a size or content that was judged wrong, since
// ChooseCopy treats the two differently.
void Classify(StoreCopy* copy, void* stream) {
    const CallbackTable& io = Services();
    const long size = StreamSize(stream);
    if (size < 0) {
        copy->state = CopyState::kUnreadable;
        VORN_LOG(kLogError, "key-store file %s: its size cannot be read", copy->path);
        return;
    }
    // A file of the wrong size cannot be a key store; no need to read it all.
    if (static_cast<unsigned long>(size) < kStoreMinBytes || static_cast<unsigned long>(size) > kStoreMaxBytes) {
        copy->state = CopyState::kDamaged;
        VORN_LOG(kLogWarning, "key-store file %s is damaged: size %ld out of range", copy->path, size);
        return;
    }
    copy->size = static_cast<std::size_t>(size);
    copy->bytes = static_cast<unsigned char*>(AllocateSecret(copy->size));  // a plain copy holds keys
    if (copy->bytes == nullptr) {
        copy->state = CopyState::kUnreadable;
        VORN_LOG(kLogError, "key-store file %s: no memory for %ld bytes", copy->path, size);
        return;
    }
    if (io.readStream(copy->bytes, copy->size, stream) != 1) {
        // The size was known, so a short read is a failing device or file system, not a short file.
        copy->state = CopyState::kUnreadable;
        VORN_LOG(kLogError, "key-store file %s cannot be read (error indicator %d)", copy->path,
                 io.streamError(stream));
        return;
    }
    StoreSummary summary;
    const char* reason = nullptr;
    const std::uint32_t status = InspectStore(copy->bytes, copy->size, &summary, &copy->opened, &reason);
    // For a sealed copy this means that the checksum and the clear header passed. Its keys have
    // not been opened, and copy->opened stays as ReadCopy zeroed it.
    if (status == VORN_OK) {
        copy->state = CopyState::kValid;
        copy->generation = summary.generation;
        std::memcpy(copy->ringId, summary.ringId, kRingIdBytes);
        std::memcpy(copy->custody, summary.custody, sizeof copy->custody);
        std::memcpy(copy->home, summary.home, sizeof copy->home);
        std::memcpy(copy->ringName, summary.ringName, sizeof copy->ringName);
    } else if (status == VORN_E_NO_MEMORY) {
        // Not kDamaged: a damaged copy beside a valid one may be rewritten from it, and here
        // nothing was found wrong with the file.
        copy->state = CopyState::kUnreadable;
        VORN_LOG(kLogError, "key-store file %s: no memory to check it", copy->path);
    } else {
        copy->state = CopyState::kDamaged;
        VORN_LOG(kLogWarning, "key-store file %s is damaged: %s", copy->path, reason);
    }
}

}  // namespace

void ReadCopy(const char* path, StoreCopy* copy) {
    // Zeroed first, so that after a failed open or a wrong size DropCopy finds a null pointer and
    // an empty ring.
    std::memset(copy, 0, sizeof *copy);
    copy->path = path;
    const CallbackTable& io = Services();
    errno = 0;
    // Read only: a copy that this process may read but not write still gives its keys.
    void* stream = io.openStream(path, kOpenReadOnly);
    // Both a missing and an unreadable file give null; only errno tells them apart,
    // and only a file that is truly not there may ever be replaced by a new ring.
    const int openError = errno;
    if (stream == nullptr) {
        if (openError == ENOENT) {
            copy->state = CopyState::kAbsent;
        } else if (openError == ELOOP) {
            copy->state = CopyState::kUnreadable;
            VORN_LOG(kLogError, "key-store file %s is a symbolic link, which is never followed; refused", path);
        } else if (openError == EPERM) {
            copy->state = CopyState::kUnreadable;
            VORN_LOG(kLogError, "key-store file %s is not a regular file of this user; refused", path);
        } else {
            copy->state = CopyState::kUnreadable;
            VORN_LOG(kLogError, "key-store file %s cannot be opened: %s", path, std::strerror(openError));
        }
        return;
    }
    Classify(copy, stream);
    io.closeStream(stream);
}

// The path, the state and the header fields stay readable afterwards; only the ring and the file's
// bytes go.
void DropCopy(StoreCopy* copy) {
    DropRing(&copy->opened);
    ReleaseSecret(copy->bytes, copy->size);
    copy->bytes = nullptr;
    copy->size = 0;
}

std::uint32_t WriteCopy(const char* path, const unsigned char* bytes, std::size_t size) {
    const CallbackTable& io = Services();
    char temp[kMaxTempPath];
    if (!TempPath(path, temp, sizeof temp)) {
        VORN_LOG(kLogError, "key-store file %s: path too long for its temporary file", path);
        return VORN_E_IO;
    }
    errno = 0;
    void* stream = io.openStream(temp, kOpenCreate);
    if (stream == nullptr) {
        // Saved before the log call, which may change errno.
        const int openError = errno;
        VORN_LOG(kLogError, "key-store file %s cannot be created: %s", temp, std::strerror(openError));
        return IsReadOnlyError(openError) ? VORN_E_READ_ONLY : VORN_E_IO;
    }
    const bool written = io.writeStream(bytes, size, stream) == 1;
    const bool flushed = written && io.flushStream(stream) == 0;
    // Closed after a failed write too, or the stream would leak. A close can report a write error
    // that came late, so its result counts as well.
    const bool closed = io.closeStream(stream) == 0;
    if (!written || !flushed || !closed) {
        VORN_LOG(kLogError, "key-store file %s could not be %s; %s left as it was", temp,
                 !written ? "written" : (!flushed ? "flushed" : "closed"), path);
        // Takes the target's path, not temp: RemoveLeftover adds the suffix itself.
        RemoveLeftover(path);
        return VORN_E_IO;
    }
    errno = 0;
    // Up to here path has not been touched, so each failure above leaves the old file as it was.
    if (OwnServices().replaceFile(temp, path) != 0) {
        const int renameError = errno;
        VORN_LOG(kLogError, "key-store file %s could not replace %s: %s", temp, path, std::strerror(renameError));
        RemoveLeftover(path);
        return IsReadOnlyError(renameError) ? VORN_E_READ_ONLY : VORN_E_IO;
    }
    return VORN_OK;
}

void RemoveLeftover(const char* path) {
    char temp[kMaxTempPath];
    const CallbackTable& io = Services();
    // The result is ignored, since there may be nothing to remove.
    if (io.deleteFile != nullptr && TempPath(path, temp, sizeof temp)) io.deleteFile(temp);
}

}  // namespace vorn
