// help [COMMAND]: the usage of quelt or of one command, as --help gives it.
#include <memory>
#include <string>

#include "command.h"
#include "command_support.h"
#include "exit_codes.h"
#include "session.h"

namespace quelt::tool {
namespace {

int RunHelp(const CLI::App& app, const std::string& name, const ResultChannel& out) {
    const char* command = "help";
    // The formatter itself, since app.help() would show the help of the command parsed: help.
    if (name.empty())
        return WriteResult(command, out, app.get_formatter()->make_help(&app, "quelt", CLI::AppFormatMode::Normal));
    const CLI::App* chosen = nullptr;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        if (sub->get_name() == name) chosen = sub;
    if (chosen == nullptr) {
        ReportFailure(command, "unknown command '" + name + "': run 'quelt --help' for the commands");
        return kExitUsage;
    }
    return WriteResult(command, out,
                       chosen->get_formatter()->make_help(chosen, "quelt " + name, CLI::AppFormatMode::Normal));
}

}  // namespace

// Made without the place options: it opens no key store and writes no result file.
Command AddHelpCommand(CLI::App& app, PlaceOptions&) {
    CLI::App* help = app.add_subcommand("help", "show the usage of quelt, or of COMMAND (as --help does)");
    auto name = std::make_shared<std::string>();
    help->add_option("COMMAND", *name, "the command whose options are shown");
    const CLI::App* top = &app;
    return {help, [top, name](const PlaceOptions&, const ResultChannel& out) { return RunHelp(*top, *name, out); }};
}

}  // namespace quelt::tool
