/*
 * Keeps the typed words in one list for the whole process and builds the command lines of hints
 * from it. KeepTypedCommand has to fill the list first, and RenameTypedWords changes it in place,
 * so lines built later show the new names.
 */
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
    // With argc 0 there is no program name to skip, and the range stays empty.
    TypedWords().assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string TypedCommandWith(const std::string& extra) {
    return TypedCommand() + " " + extra;
}

std::string TypedCommand() {
    std::string line = "quelt";
    for (const std::string& word : TypedWords()) line += " " + ShellWord(word);
    return line;
}

void RenameTypedWords(const std::vector<std::pair<std::string, std::string>>& renames) {
    std::vector<std::string>& words = TypedWords();
    for (std::size_t i = 0; i < words.size(); ++i) {
        // A path may be spelled as a word to rename.
        if (words[i] == "--store" || words[i] == "--log" || words[i] == "-o" || words[i] == "--out") {
            // The next word is this option's value and is left as typed.
            ++i;
            continue;
        }
        for (const auto& [from, to] : renames) {
            // Asking for the "=" keeps longer names whole: renaming "--a" to "--b" turns "--a=5"
            // into "--b=5" but leaves "--ab".
            if (words[i] == from) words[i] = to;
            else if (words[i].rfind(from + "=", 0) == 0) words[i] = to + words[i].substr(from.size());
        }
    }
}

std::string TypedCommandWithBefore(const std::string& word, const std::string& insert) {
    std::string line = "quelt";
    bool inserted = false;
    for (const std::string& typed : TypedWords()) {
        // Without a match the line comes out as typed.
        if (!inserted && typed == word) {
            line += " " + ShellWord(insert);
            inserted = true;
        }
        line += " " + ShellWord(typed);
    }
    return line;
}

std::string HintCommand(const std::string& words) {
    std::string line = "quelt " + words;
    const std::vector<std::string>& typed = TypedWords();
    for (std::size_t i = 0; i < typed.size(); ++i) {
        for (const std::string name : {"--store", "--log"}) {
            // A name typed last has no value to repeat and is left out.
            if (typed[i] == name && i + 1 < typed.size()) line += " " + name + " " + ShellWord(typed[i + 1]);
            if (typed[i].rfind(name + "=", 0) == 0) line += " " + ShellWord(typed[i]);
        }
    }
    return line;
}

}  // namespace quelt::tool
