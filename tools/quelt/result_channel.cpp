/*
 * Opens the destination of a result, passes bytes to it and, for a new file, renames that file
 * into place at the end. A non-null folder_ marks a made file still pending: Commit clears it, and
 * the destructor removes the file if it is still set. Callers check ok(), then Write, then Commit.
 */
#include "result_channel.h"

#include <cerrno>
#include <cstdio>

#include "directories.h"

namespace quelt::tool {

ResultChannel::ResultChannel(const std::string& path) {
    if (path.empty() || path == "-") {
        name_ = "standard output";
        // Text already in stdio's buffer goes out ahead of what Write sends straight to the
        // descriptor.
        std::fflush(stdout);
        descriptor_ = SaveStandardOutput();
        if (!ok()) problem_ = LastErrorText();
        return;
    }
    name_ = path;
    switch (OpenWriteThrough(path, &descriptor_, &problem_)) {
        case Passage::kWriteThrough:
        case Passage::kRefused:
            return;
        case Passage::kNewFile:
            break;
    }
    OpenNewFile(path);
    if (!ok()) problem_ = LastErrorText();
}

void ResultChannel::OpenNewFile(const std::string& path) {
    // Refused now rather than at the rename, after the command has done its work.
    if (IsDirectory(path)) {
        // Set by hand, because the constructor takes problem_ from errno.
        errno = EISDIR;
        return;
    }
    folder_ = OpenResultFolder(path);
    if (folder_ == nullptr) return;
    descriptor_ = MakePrivateFileIn(folder_, &made_);
    if (descriptor_ < 0) {
        CloseResultFolder(folder_);
        folder_ = nullptr;
        return;
    }
    writesFile_ = true;
}

ResultChannel::~ResultChannel() {
    CloseDescriptor(descriptor_);
    if (folder_ != nullptr) {
        RemoveMadeFile(folder_, made_);
        CloseResultFolder(folder_);
    }
}

bool ResultChannel::Write(const char* data, std::size_t count) const {
    return ok() && WriteAll(descriptor_, data, count);
}

bool ResultChannel::Commit() {
    if (folder_ == nullptr) return true;
    // Flushed before the rename, so that path does not come to name a file with unwritten bytes; a
    // failed flush skips the rename.
    const bool flushed = FlushToDisk(descriptor_);
    CloseDescriptor(descriptor_);
    // Makes a later Write fail and keeps the destructor from closing a reused descriptor number.
    descriptor_ = -1;
    const bool moved = flushed && MoveMadeFileInPlace(folder_, made_);
    if (!moved) RemoveMadeFile(folder_, made_);
    CloseResultFolder(folder_);
    folder_ = nullptr;
    return moved;
}

}  // namespace quelt::tool
