// retire: the old name of drop --retired-before, kept for the scripts that
// use it. It says that it is deprecated and what to type instead, since its
// name hides that it destroys keys.
#include <memory>
#include <string>

#include "command.h"
#include "key_drop.h"
#include "session.h"
#include "typed_command.h"

namespace quelt::tool {
namespace {

struct RetireOptions {
    std::string before;  // keys retired before this UTC date or time are dropped
    bool yes = false;    // drop for real
};

int RunRetire(const PlaceOptions& place, const RetireOptions& options, const ResultChannel& out) {
    const char* command = "retire";
    // The hints that follow name the new form too.
    RenameTypedWords({{"retire", "drop"}, {"--before", "--retired-before"}});
    ReportFailure(command, "warning: 'retire' is deprecated, since it drops keys for good: run '" + TypedCommand() +
                               "' instead");
    return DropRetiredBefore(command, place, "--before", options.before, options.yes, out);
}

}  // namespace

Command AddRetireCommand(CLI::App& app, PlaceOptions& place) {
    CLI::App* retire = AddCommand(app, place, "retire", "deprecated: drop --retired-before DATE",
                                  "The old name of 'quelt drop --retired-before DATE', which it runs.");
    // Left out of the list of commands, so that no one starts using it.
    retire->group("");
    auto options = std::make_shared<RetireOptions>();
    retire->add_option("--before", options->before, "YYYY-MM-DD (00:00 UTC of that day) or YYYY-MM-DDTHH:MM:SSZ")
        ->type_name("DATE")
        ->required();
    retire->add_flag("--yes", options->yes, "drop the keys; without it they are only listed");
    return {retire,
            [options](const PlaceOptions& place, const ResultChannel& out) { return RunRetire(place, *options, out); }};
}

}  // namespace quelt::tool
