// The command line's faults as one line each, in quelt's voice, instead of
// CLI11's two lines of its own. The line is chosen from the kind of CLI11's
// error and from what the parse left in quelt's options and commands.
#ifndef QUELT_TOOL_USAGE_H
#define QUELT_TOOL_USAGE_H

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace quelt::tool {

// Makes app, whose commands are all added, refuse a wrong command line in
// quelt's words: its failure message, and the hooks that refuse a word set
// aside before the command as soon as the command, --help or --version comes
// after it. A word after one of textCommands may be a secret and is never
// shown back. lastWord is the command line's last word: CLI11 finds an option
// without its value only when the words end after it.
void UseQueltUsageErrors(CLI::App& app, std::vector<const CLI::App*> textCommands, std::string lastWord);

// "unknown command 'WORD': ...", with the command of app that WORD is a slip of, if any.
std::string UnknownCommandText(const CLI::App& app, const std::string& word);

// check, but a value it refuses throws RefusedValue(option, takes), so that
// the line says what the option takes.
CLI::Validator RefusedAs(CLI::Validator check, std::string option, std::string takes);

// Throws EmptyValue for the first option of command, or of app before it,
// that was given an empty value.
void RefuseEmptyValues(const CLI::App& app, const CLI::App& command);

// Prints what error of app.parse calls for, the help, the version or the
// line of a fault, and returns quelt's exit code for it.
int ExitOnParseError(const CLI::App& app, const CLI::ParseError& error);

}  // namespace quelt::tool

#endif
