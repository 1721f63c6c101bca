#include "result_channel.h"

#include <cerrno>
#include <cstdio>

#include "directories.h"
#include "platform.h"

namespace quelt::tool {

ResultChannel::ResultChannel(const std::string& path) {
    if (path.empty() || path == "-") {
        name_ = "standard output";
        std::fflush(stdout);
        descriptor_ = SaveStandardOutput();
        return;
    }
    name_ = path;
    // Refused now rather than at the rename, after the command has done its work.
    if (IsDirectory(path)) {
        errno = EISDIR;
        return;
    }
    descriptor_ = MakePrivateFileBeside(path, &made_);
}

ResultChannel::~ResultChannel() {
    CloseDescriptor(descriptor_);
    if (!made_.empty()) RemoveFileQuietly(made_);
}

bool ResultChannel::Write(const char* data, std::size_t count) const {
    return ok() && WriteAll(descriptor_, data, count);
}

bool ResultChannel::Commit() {
    if (made_.empty()) return true;
    const bool flushed = FlushToDisk(descriptor_);
    CloseDescriptor(descriptor_);
    descriptor_ = -1;
    if (!flushed || !MoveFileOver(made_, name_)) return false;
    made_.clear();
    return true;
}

}  // namespace quelt::tool
