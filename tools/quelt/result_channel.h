// Where the result of a command goes: the original standard output, kept
// aside before any library call, or the file of -o, written whole or not at
// all.
#ifndef QUELT_TOOL_RESULT_CHANNEL_H
#define QUELT_TOOL_RESULT_CHANNEL_H

#include <cstddef>
#include <string>

namespace quelt::tool {

class ResultChannel {
public:
    // path empty or "-": standard output. Otherwise the result goes to a new
    // file beside path, readable by its owner only, that Commit puts in its
    // place; without Commit, path is left as it was.
    explicit ResultChannel(const std::string& path = "");
    ~ResultChannel();  // removes a file that was not put in place
    ResultChannel(const ResultChannel&) = delete;
    ResultChannel& operator=(const ResultChannel&) = delete;

    bool ok() const { return descriptor_ >= 0; }
    int descriptor() const { return descriptor_; }
    // "standard output", or the file's path, for the line of a failure.
    const std::string& name() const { return name_; }
    // Writes data straight to the descriptor: no stdio buffer keeps a copy.
    bool Write(const char* data, std::size_t count) const;
    // Puts the file of -o in place of path, in one step. True for standard
    // output; false on failure, with errno set.
    bool Commit();

private:
    int descriptor_ = -1;
    std::string name_;
    std::string made_;  // the file beside path until it is put in place
};

}  // namespace quelt::tool

#endif
