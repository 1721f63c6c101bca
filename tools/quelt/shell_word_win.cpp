// A word of a command line as cmd and PowerShell take it back: backslashes
// are plain there, and double quotes hold a word with blanks together.
#include "platform.h"

namespace quelt::tool {

// Inside double quotes a quote is escaped with a backslash, as the C
// runtime splits a command line (CommandLineToArgvW's rules).
std::string ShellWord(const std::string& word) {
    static const char* const kPlain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./\\-";
    if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) return word;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '"') quoted.append(backslashes + 1, '\\');
        backslashes = c == '\\' ? backslashes + 1 : 0;
        quoted += c;
    }
    return quoted.append(backslashes, '\\') + "\"";
}

}  // namespace quelt::tool
