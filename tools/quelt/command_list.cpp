/*
 * Builds the tool's set of commands from a single table. AddCommands walks kCommands from first to
 * last, hands each entry the same app and place, and returns the Command values in table order.
 * The table holds plain function pointers, so a function fits it only with the exact signature of
 * AddFunction.
 */
#include "command_list.h"

namespace quelt::tool {

// Each is defined in its command's file (command_NAME.cpp); a new command is
// that file and a line here and in the table.
Command AddEncryptCommand(CLI::App& app, PlaceOptions& place);
Command AddDecryptCommand(CLI::App& app, PlaceOptions& place);
Command AddStatusCommand(CLI::App& app, PlaceOptions& place);
Command AddRotateCommand(CLI::App& app, PlaceOptions& place);
Command AddReencryptCommand(CLI::App& app, PlaceOptions& place);
Command AddRetireCommand(CLI::App& app, PlaceOptions& place);
Command AddDropCommand(CLI::App& app, PlaceOptions& place);
Command AddInitCommand(CLI::App& app, PlaceOptions& place);
Command AddRewrapCommand(CLI::App& app, PlaceOptions& place);
Command AddHomeCommand(CLI::App& app, PlaceOptions& place);
Command AddKeyFileCommand(CLI::App& app, PlaceOptions& place);
Command AddHelpCommand(CLI::App& app, PlaceOptions& place);

namespace {

using AddFunction = Command (*)(CLI::App& app, PlaceOptions& place);

// The order here is the order of registration, so moving an entry moves its command in the
// returned vector too.
constexpr AddFunction kCommands[] = {
    AddEncryptCommand, AddDecryptCommand, AddStatusCommand, AddRotateCommand, AddReencryptCommand,
    AddRetireCommand,  AddDropCommand,    AddInitCommand,   AddRewrapCommand,   AddHomeCommand,
    AddKeyFileCommand, AddHelpCommand,
};

}  // namespace

std::vector<Command> AddCommands(CLI::App& app, PlaceOptions& place) {
    std::vector<Command> commands;
    for (AddFunction add : kCommands) commands.push_back(add(app, place));
    return commands;
}

}  // namespace quelt::tool
