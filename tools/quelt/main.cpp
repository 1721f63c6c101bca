// quelt: the command-line host of quelthavenvorn. It reads a text or a Base64
// text from standard input and writes only the result to standard output.
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "command_list.h"
#include "exit_codes.h"
#include "place_options.h"
#include "platform.h"
#include "result_channel.h"
#include "session.h"
#include "typed_command.h"
#include "usage.h"

#ifndef QUELT_VERSION
#  define QUELT_VERSION "0"
#endif

namespace {

// Runs command with its input and its result where -i and -o put them. The
// file of -o is put in place only when the command succeeded.
int RunChosen(const quelt::tool::Command& command, const quelt::tool::PlaceOptions& place) {
    using namespace quelt::tool;
    const std::string name = command.app->get_name();
    const bool fromFile = !place.input.empty() && place.input != "-";
    if (fromFile && !ReadStandardInputFrom(place.input)) {
        ReportFailure(name.c_str(), "the input file " + place.input + " could not be opened: " + LastErrorText());
        return kExitInputOutput;
    }
    ResultChannel out(place.output);
    if (!out.ok()) {
        ReportFailure(name.c_str(), out.name() + " is not usable for the result: " + out.problem());
        return kExitInputOutput;
    }
    int result = command.run(place, out);
    if (result != kExitOk) return result;
    // The input file may be the one the result replaces, which Windows keeps while it is open.
    if (fromFile) CloseStandardInput();
    if (!out.Commit()) {
        ReportFailure(name.c_str(), "the result could not be put in place at " + out.name() + ": " + LastErrorText());
        return kExitInputOutput;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quelt::tool;

    KeepTypedCommand(argc, argv);
    CLI::App app("quelt: keep short texts in protected form with quelthavenvorn.", "quelt");
    // Set before the commands are added, which take over some of quelt's settings.
    app.set_version_flag("-V,--version", "quelt " QUELT_VERSION);
    app.require_subcommand(1);
    PlaceOptions before;  // --store, --log and --verbose given before the command
    AddPlaceOptions(app, before);
    app.footer("Run 'quelt COMMAND --help' or 'quelt help COMMAND' for the options of a command. Exit codes: 0 "
               "success, 1 input/output failure, 2 usage error, 3 key-store failure, 4 decryption refused, 5 "
               "encryption failed, 6 empty text refused, 7 store lock kept past --wait.");

    PlaceOptions place;  // those given after the command, then all of them
    const std::vector<Command> commands = AddCommands(app, place);
    std::vector<const CLI::App*> textCommands;
    for (const Command& command : commands)
        if (command.readsTexts) textCommands.push_back(command.app);
    UseQueltUsageErrors(app, textCommands, argc > 1 ? argv[argc - 1] : "");

    const Command* chosen = nullptr;
    // Runs once CLI11's own checks have passed.
    app.callback([&] {
        for (const Command& command : commands)
            if (command.app->parsed()) chosen = &command;
        if (chosen == nullptr) return;
        JoinPlaceOptions(app, *chosen->app, before, &place);
        // An empty value would quietly select the default instead.
        RefuseEmptyValues(app, *chosen->app);
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return ExitOnParseError(app, e);
    }
    std::cout.flush();
    if (chosen == nullptr) return kExitUsage;

    IgnoreBrokenPipe();
    return RunChosen(*chosen, place);
}
