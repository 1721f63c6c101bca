// Where the result of a command goes: the original standard output, kept
// aside before any library call; the file of -o, written whole or not at
// all; or, written through as standard output would be, a device, a FIFO or
// a descriptor that -o names.
#ifndef QUELT_TOOL_RESULT_CHANNEL_H
#define QUELT_TOOL_RESULT_CHANNEL_H

#include <cstddef>
#include <string>

#include "platform.h"

namespace quelt::tool {

class ResultChannel {
public:
    // path empty or "-": standard output. A path that names a device, a FIFO
    // or a descriptor (OpenWriteThrough) is written through. Otherwise the
    // result goes to a new file in path's folder, readable by its owner only,
    // that Commit renames onto path in that same folder; without Commit, path
    // is left as it was and the new file is removed.
    explicit ResultChannel(const std::string& path = "");
    ~ResultChannel();
    ResultChannel(const ResultChannel&) = delete;
    ResultChannel& operator=(const ResultChannel&) = delete;

    bool ok() const { return descriptor_ >= 0; }
    int descriptor() const { return descriptor_; }
    // "standard output", or the path, for the line of a failure.
    const std::string& name() const { return name_; }
    // Why the channel is not ok, for "PATH is not usable for the result: ...".
    const std::string& problem() const { return problem_; }
    // Whether the result goes to the file of -o that Commit puts in place,
    // which holds bytes as they stand, not to a stream (standard output, a
    // terminal, a FIFO, a device), which takes lines.
    bool writesFile() const { return writesFile_; }
    // Writes data straight to the descriptor: no stdio buffer keeps a copy.
    bool Write(const char* data, std::size_t count) const;
    // Puts the file of -o in place of path, in one step; a failed rename
    // removes the file. True when nothing is to be put in place; false on
    // failure, with errno set.
    bool Commit();

private:
    void OpenNewFile(const std::string& path);

    int descriptor_ = -1;
    std::string name_;
    std::string problem_;
    ResultFolder* folder_ = nullptr;  // the folder of the new file, while it is there
    std::string made_;                // its name there until it is put in place
    bool writesFile_ = false;
};

}  // namespace quelt::tool

#endif
