// help [COMMAND]: the usage of quelt or of one command, as --help gives it.
#include <iostream>
#include <memory>
#include <string>

#include "command.h"
#include "exit_codes.h"
#include "usage.h"
#include "platform.h"
#include "session.h"

namespace quelt::tool {
namespace {

// Written as CLI11 writes --help, through std::cout, so that both give the
// same bytes on every platform (line ends of text mode on Windows).
int WriteHelp(const std::string& help) {
    std::cout << help << std::flush;
    if (std::cout) return kExitOk;
    ReportFailure("help", "the usage could not be written to standard output: " + LastErrorText());
    return kExitInputOutput;
}

int RunHelp(const CLI::App& app, const std::string& name) {
    // The formatter itself, since app.help() would show the help of the command parsed: help.
    if (name.empty()) return WriteHelp(app.get_formatter()->make_help(&app, "quelt", CLI::AppFormatMode::Normal));
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        if (command->get_name() == name)
            return WriteHelp(command->get_formatter()->make_help(command, "quelt " + name, CLI::AppFormatMode::Normal));
    ReportFailure("help", UnknownCommandText(app, name));
    return kExitUsage;
}

}  // namespace

// Made without the place options: it opens no key store and writes no result file.
Command AddHelpCommand(CLI::App& app, PlaceOptions&) {
    CLI::App* help = app.add_subcommand("help", "show the usage of quelt, or of COMMAND (as --help does)");
    auto name = std::make_shared<std::string>();
    help->add_option("COMMAND", *name, "the command whose options are shown");
    const CLI::App* top = &app;
    return {help, [top, name](const PlaceOptions&, const ResultChannel&) { return RunHelp(*top, *name); }};
}

}  // namespace quelt::tool
