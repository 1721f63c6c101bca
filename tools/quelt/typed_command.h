// The command line as it was typed, so that a hint can say what to run next.
#ifndef QUELT_TOOL_TYPED_COMMAND_H
#define QUELT_TOOL_TYPED_COMMAND_H

#include <string>
#include <utility>
#include <vector>

namespace quelt::tool {

// Keeps argv's words after the program's name; main calls it once.
void KeepTypedCommand(int argc, const char* const* argv);

// "quelt", the words typed and extra, each word quoted as this platform's
// shell needs it (ShellWord). Only for commands that take no text: a text is never
// on the command line, so nothing secret is shown.
std::string TypedCommandWith(const std::string& extra);

// "quelt" and the words typed, quoted as TypedCommandWith quotes them.
std::string TypedCommand();

// Puts each pair's second word in place of its first in the words kept,
// "--before=X" included, so that the hints show an old name's new form.
void RenameTypedWords(const std::vector<std::pair<std::string, std::string>>& renames);

// The words typed, insert put before the first that is word, quoted as
// TypedCommandWith quotes them.
std::string TypedCommandWithBefore(const std::string& word, const std::string& insert);

// "quelt " and words (already as the shell takes them), with the --store
// and --log that were typed, so that a hint runs on the same store as shown.
std::string HintCommand(const std::string& words);

}  // namespace quelt::tool

#endif
