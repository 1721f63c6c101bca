// Every command of quelt.
#ifndef QUELT_TOOL_COMMAND_LIST_H
#define QUELT_TOOL_COMMAND_LIST_H

#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "place_options.h"

namespace quelt::tool {

// Adds every command to app, in the order of --help, their place options
// bound to place.
std::vector<Command> AddCommands(CLI::App& app, PlaceOptions& place);

}  // namespace quelt::tool

#endif
