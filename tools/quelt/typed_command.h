// The command line as it was typed, so that a hint can say what to run next.
#ifndef QUELT_TOOL_TYPED_COMMAND_H
#define QUELT_TOOL_TYPED_COMMAND_H

#include <string>

namespace quelt::tool {

// Keeps argv's words after the program's name; main calls it once.
void KeepTypedCommand(int argc, const char* const* argv);

// "quelt", the words typed and extra, each word quoted as this platform's
// shell needs it (ShellWord). Only for commands that take no text: a text is never
// on the command line, so nothing secret is shown.
std::string TypedCommandWith(const std::string& extra);

}  // namespace quelt::tool

#endif
