/*
 * Binds command-line options to PlaceOptions fields by reference, so CLI11 stores the values there
 * and each object must outlive the parse. Options given before and after the command can land in
 * two separate objects, which JoinPlaceOptions merges once parsing has filled both. It goes by how
 * often an option was given, not by its value, since a default looks the same as a typed one.
 */
#include "place_options.h"

#include <tuple>

#include "usage_errors.h"

namespace quelt::tool {

void AddPlaceOptions(CLI::App& app, PlaceOptions& place) {
    app.add_option("--store", place.store,
                   "key-store directory (default: $QUELT_STORE, else the per-user data directory's quelthaven/)")
        ->type_name("DIR");
    app.add_option("--log", place.log, "debug-log file (default: quelthaven/quelt.log in the per-user state directory)")
        ->type_name("FILE");
    app.add_option("--wait", place.wait,
                   "seconds to wait for the store lock that another process holds (default: 30; 0: do not wait)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0L, 86400L));
    app.add_flag("-v,--verbose", place.verbose, "show the library's debug lines on standard error");
}

void AddOutputOption(CLI::App& command, PlaceOptions& place) {
    command.add_option("-o,--out", place.output,
                       "write the result to FILE (whole or not at all, readable by its owner only); - is standard "
                       "output")
        ->type_name("FILE");
}

void AddInputOption(CLI::App& command, PlaceOptions& place) {
    command
        .add_option("-i,--in", place.input, "read the input from FILE instead of standard input; - is standard input")
        ->type_name("FILE");
}

void JoinPlaceOptions(const CLI::App& app, const CLI::App& command, const PlaceOptions& before, PlaceOptions* place) {
    for (const auto& [name, value, chosen] :
         {std::tuple{"--store", &before.store, &place->store}, std::tuple{"--log", &before.log, &place->log}}) {
        if (app.get_option(name)->count() == 0) continue;
        // The lookup that does not throw lets a command lack this option; the earlier value then
        // simply applies.
        const CLI::Option* after = command.get_option_no_throw(name);
        if (after != nullptr && after->count() > 0) throw PlaceGivenTwice(name);
        *chosen = *value;
    }
    if (app.get_option("--wait")->count() > 0) {
        if (command.get_option_no_throw("--wait") != nullptr && command.get_option("--wait")->count() > 0)
            throw PlaceGivenTwice("--wait");
        // Copied only when given before the command; otherwise the default of 30 would overwrite a
        // later "--wait 5".
        place->wait = before.wait;
    }
    // A flag given in both places does not conflict, so either one is enough.
    place->verbose = place->verbose || before.verbose;
}

}  // namespace quelt::tool
