// quelthavenvorn prints its debug lines to standard output with printf. While
// a LibraryOutputDiversion lives, the descriptor of standard output points at
// standard error (--verbose) or at the null device, so that only quelt's
// result reaches the real standard output, through ResultChannel.
#ifndef QUELT_TOOL_LIBRARY_OUTPUT_H
#define QUELT_TOOL_LIBRARY_OUTPUT_H

#include <cstddef>

namespace quelt::tool {

// The original standard output, kept aside before any library call.
class ResultChannel {
public:
    ResultChannel();
    ~ResultChannel();
    ResultChannel(const ResultChannel&) = delete;
    ResultChannel& operator=(const ResultChannel&) = delete;

    bool ok() const { return descriptor_ >= 0; }
    int descriptor() const { return descriptor_; }
    // Writes data straight to the descriptor: no stdio buffer keeps a copy.
    bool Write(const char* data, std::size_t count) const;

private:
    int descriptor_;
};

class LibraryOutputDiversion {
public:
    LibraryOutputDiversion(const ResultChannel& channel, bool verbose);
    ~LibraryOutputDiversion();
    LibraryOutputDiversion(const LibraryOutputDiversion&) = delete;
    LibraryOutputDiversion& operator=(const LibraryOutputDiversion&) = delete;

    bool ok() const { return diverted_; }

private:
    const ResultChannel& channel_;
    bool diverted_;
};

}  // namespace quelt::tool

#endif
