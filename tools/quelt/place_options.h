// Where the key store and the log are, and how much the library says: the
// options every command shares, given before the command or after it.
#ifndef QUELT_TOOL_PLACE_OPTIONS_H
#define QUELT_TOOL_PLACE_OPTIONS_H

#include <string>

#include <CLI/CLI.hpp>

namespace quelt::tool {

struct PlaceOptions {
    std::string store;     // key-store directory; empty: $QUELT_STORE, else the per-user data directory
    std::string log;       // log file; empty: the per-user state directory
    bool verbose = false;  // the library's debug lines go to standard error
};

// Adds --store, --log and -v/--verbose to app (quelt itself or one of its commands), bound to place.
void AddPlaceOptions(CLI::App& app, PlaceOptions& place);

// Adds to place, which holds what was given after command, what was given
// before it (in before). One given in both places throws PlaceGivenTwice
// rather than one of them quietly winning.
void JoinPlaceOptions(const CLI::App& app, const CLI::App& command, const PlaceOptions& before, PlaceOptions* place);

}  // namespace quelt::tool

#endif
