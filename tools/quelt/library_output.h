// quelthavenvorn prints its debug lines to standard output with printf. While
// a LibraryOutputDiversion lives, the descriptor of standard output points at
// standard error (--verbose) or at the null device, so that only quelt's
// result reaches the real standard output, through ResultChannel. Standard
// output is put back as it was, whatever the result channel is.
#ifndef QUELT_TOOL_LIBRARY_OUTPUT_H
#define QUELT_TOOL_LIBRARY_OUTPUT_H

namespace quelt::tool {

class LibraryOutputDiversion {
public:
    explicit LibraryOutputDiversion(bool verbose);
    ~LibraryOutputDiversion();
    LibraryOutputDiversion(const LibraryOutputDiversion&) = delete;
    LibraryOutputDiversion& operator=(const LibraryOutputDiversion&) = delete;

    bool ok() const { return diverted_; }

private:
    int saved_;  // the descriptor of standard output as it was
    bool diverted_;
};

}  // namespace quelt::tool

#endif
