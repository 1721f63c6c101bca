// A word of a command line as a POSIX shell takes it back.
#include "platform.h"

namespace quelt::tool {

// Single quotes keep every character but the single quote itself, which is
// closed, escaped and opened again.
std::string ShellWord(const std::string& word) {
    static const char* const kPlain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";
    if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace quelt::tool
