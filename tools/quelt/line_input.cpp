#include "line_input.h"

#include <cstring>

#include <openssl/crypto.h>

#include "platform.h"

namespace quelt::tool {

// Room for the longest line, its "\r\n" and the NUL put in place of the "\n".
LineReader::LineReader(std::size_t limit) : limit_(limit), buffer_(limit + 3) {}

LineReader::~LineReader() {
    OPENSSL_cleanse(buffer_.data(), buffer_.size());
}

LineStatus LineReader::Next(char** line, std::size_t* length) {
    for (;;) {
        char* begin = buffer_.data() + start_;
        char* newline = static_cast<char*>(std::memchr(begin, '\n', end_ - start_));
        if (newline != nullptr || (atEnd_ && end_ > start_)) {
            std::size_t count = newline != nullptr ? static_cast<std::size_t>(newline - begin) : end_ - start_;
            start_ += newline != nullptr ? count + 1 : count;
            if (count > 0 && begin[count - 1] == '\r') --count;
            if (count > limit_) return LineStatus::kTooLong;
            if (std::memchr(begin, '\0', count) != nullptr) return LineStatus::kHasNul;
            begin[count] = '\0';
            *line = begin;
            *length = count;
            return LineStatus::kLine;
        }
        if (atEnd_) return LineStatus::kEnd;
        // No whole line yet: move the part line to the front and read more after it.
        std::memmove(buffer_.data(), begin, end_ - start_);
        end_ -= start_;
        start_ = 0;
        if (end_ == buffer_.size() - 1) return LineStatus::kTooLong;
        long n = ReadStandardInput(buffer_.data() + end_, buffer_.size() - 1 - end_);
        if (n < 0) return LineStatus::kFailed;
        if (n == 0) atEnd_ = true;
        end_ += static_cast<std::size_t>(n);
    }
}

}  // namespace quelt::tool
