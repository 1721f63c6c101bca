// One command of quelt as its file registers it: the subcommand with its
// name, help and options (bound to storage of its own), and what runs it.
#ifndef QUELT_TOOL_COMMAND_H
#define QUELT_TOOL_COMMAND_H

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "result_channel.h"
#include "place_options.h"

namespace quelt::tool {

// Runs the parsed command with the place options joined. Returns an exit
// code (exit_codes.h) and has printed one line on standard error for every
// failure.
using RunCommand = std::function<int(const PlaceOptions& place, const ResultChannel& out)>;

struct Command {
    CLI::App* app = nullptr;
    RunCommand run;
    bool readsTexts = false;  // a word after it may be a text, which is never shown back
};

// Adds the subcommand name to app with the place options and -o, bound to
// place, and the footer of its help.
CLI::App* AddCommand(CLI::App& app, PlaceOptions& place, const std::string& name, const std::string& description,
                     const std::string& footer);

}  // namespace quelt::tool

#endif
