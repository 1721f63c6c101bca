#include "typed_command.h"

#include <vector>

#include "platform.h"

namespace quelt::tool {
namespace {

std::vector<std::string>& TypedWords() {
    static std::vector<std::string> words;
    return words;
}

}  // namespace

void KeepTypedCommand(int argc, const char* const* argv) {
    TypedWords().assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string TypedCommandWith(const std::string& extra) {
    std::string line = "quelt";
    for (const std::string& word : TypedWords()) line += " " + ShellWord(word);
    return line + " " + extra;
}

}  // namespace quelt::tool
