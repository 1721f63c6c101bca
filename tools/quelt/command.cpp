/*
 * Builds the part that commands share, a subcommand bound to the caller's place options, which
 * must outlive app; callers add their own options.
 */
#include "command.h"

namespace quelt::tool {

CLI::App* AddCommand(CLI::App& app, PlaceOptions& place, const std::string& name, const std::string& description,
                     const std::string& footer) {
    CLI::App* command = app.add_subcommand(name, description);
    AddPlaceOptions(*command, place);
    AddOutputOption(*command, place);
    command->footer(footer + "\n");
    return command;
}

}  // namespace quelt::tool
