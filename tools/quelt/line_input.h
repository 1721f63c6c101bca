// Standard input read one line at a time, for commands that answer each line
// before the next is read.
#ifndef QUELT_TOOL_LINE_INPUT_H
#define QUELT_TOOL_LINE_INPUT_H

#include <cstddef>
#include <vector>

namespace quelt::tool {

enum class LineStatus { kLine, kEnd, kTooLong, kHasNul, kFailed };

class LineReader {
public:
    // Lines of up to limit bytes, not counting the "\n" or "\r\n" that ends them.
    explicit LineReader(std::size_t limit);
    ~LineReader();  // wipes what it read
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, NUL-terminated, without its "\n" or "\r\n"; the last
    // line may lack its newline. *line stays valid until the next call.
    // kEnd when standard input holds no more; kTooLong and kHasNul stop reading.
    LineStatus Next(char** line, std::size_t* length);

private:
    std::size_t limit_;
    std::vector<char> buffer_;
    std::size_t start_ = 0;  // the first byte not yet given out
    std::size_t end_ = 0;    // one past the last byte read
    bool atEnd_ = false;
};

}  // namespace quelt::tool

#endif
