// The command line's faults as one line each, in quelt's voice, instead of
// CLI11's two lines of its own.
#ifndef QUELT_TOOL_USAGE_H
#define QUELT_TOOL_USAGE_H

#include <CLI/CLI.hpp>

namespace quelt::tool {

// Looks at the words up to the command: the command must be one of app's,
// and an option before it one that may go there (--store, --log, -v). False,
// with its line printed, otherwise. Help and version are left to CLI11.
bool CommandWordUsable(const CLI::App& app, int argc, char** argv);

// Prints the one line for a refusal of CLI11's parser.
void ReportParseError(const CLI::App& app, const CLI::ParseError& error);

}  // namespace quelt::tool

#endif
