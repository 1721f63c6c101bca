// Reading back what the debug log wrote, and matching it word for word.
#ifndef QUELT_TESTS_LOG_LINES_H
#define QUELT_TESTS_LOG_LINES_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace quelt::test {

// Read in text mode: log lines end in "\r\n" on Windows.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));  // a line without its newline
    return lines;
}

inline std::string EscapeRegex(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// A whole-string match with std::regex: GoogleTest's own regular expressions
// are too simple on some platforms.
MATCHER_P(FullyMatches, pattern, "matches " + ::testing::PrintToString(pattern)) {
    return std::regex_match(arg, std::regex(pattern));
}

// Matches one whole log line: "[source] line:N func:[function] message".
inline ::testing::Matcher<std::string> LogLine(const std::string& source, const std::string& function,
                                               const std::string& message) {
    return FullyMatches("\\[" + EscapeRegex(source) + "\\] line:[0-9]+ func:\\[" + EscapeRegex(function) +
                        "\\] " + EscapeRegex(message));
}

inline std::filesystem::path FreshTempDir(const std::string& name) {
    const char* root = std::getenv("QUELT_TEST_TMP");
    std::filesystem::path dir = std::filesystem::path(root != nullptr ? root : "quelt-test-tmp") / name;
    std::error_code ignored;  // a left-over folder that cannot go is written over
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs action and returns what it printed on standard output.
template <typename Action>
std::string StdoutOf(Action action) {
    ::testing::internal::CaptureStdout();
    action();
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace quelt::test

#endif
