// Where the key store and the log are, and how much the library says: the
// options every command shares, given before the command or after it. Where
// the input comes from and the result goes, given after the command only.
#ifndef QUELT_TOOL_PLACE_OPTIONS_H
#define QUELT_TOOL_PLACE_OPTIONS_H

#include <string>

#include <CLI/CLI.hpp>

namespace quelt::tool {

struct PlaceOptions {
    std::string store;     // key-store directory; empty: $QUELT_STORE, else the per-user data directory
    std::string log;       // log file; empty: the per-user state directory
    bool verbose = false;  // the library's debug lines go to standard error
    // --wait: how long another process's hold on the store lock is waited out, in seconds. As long as a
    // second process may fairly keep the store (the Windows process mutex gives up on a holder after as long).
    long wait = 30;
    std::string input;     // -i: the file read in place of standard input; empty or "-": standard input
    std::string output;    // -o: the file the result goes to, whole or not at all; empty or "-": standard output
};

// Adds --store, --log, --wait and -v/--verbose to app (quelt itself or one of its commands), bound to place.
void AddPlaceOptions(CLI::App& app, PlaceOptions& place);

// Adds -o/--out to command, bound to place.
void AddOutputOption(CLI::App& command, PlaceOptions& place);

// Adds -i/--in to command, one that reads texts, bound to place.
void AddInputOption(CLI::App& command, PlaceOptions& place);

// Adds to place, which holds what was given after command, what was given
// before it (in before). One given in both places throws PlaceGivenTwice
// rather than one of them quietly winning.
void JoinPlaceOptions(const CLI::App& app, const CLI::App& command, const PlaceOptions& before, PlaceOptions* place);

}  // namespace quelt::tool

#endif
