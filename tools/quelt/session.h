// One use of the key store: the paths chosen from the place options, the
// directories made, QueltClientVornInit on entry and QueltClientVornRelease on
// the way out. While a session is open the library's printf lines are kept off
// the result's standard output.
#ifndef QUELT_TOOL_SESSION_H
#define QUELT_TOOL_SESSION_H

#include <cstdint>
#include <memory>
#include <string>

#include "library_output.h"
#include "place_options.h"

namespace quelt::tool {

struct StorePaths {
    std::string directory;
    std::string primary;  // <directory>/keystore.qvk
    std::string backup;   // <directory>/keystore.qvk.bak
    std::string log;
};

// --store, else $QUELT_STORE, else the per-user data directory's quelthaven/;
// --log, else the per-user state directory's quelthaven/quelt.log. False (and
// a line on standard error) when no key-store directory can be found.
bool ResolveStorePaths(const char* command, const PlaceOptions& place, StorePaths* paths);

// What a command needs at the key-store paths before it opens them.
enum class StoreNeed {
    kAny,      // a missing store is made, plain, as initialisation does
    kAbsent,   // init: neither file may be there; a store there is left untouched
    kPresent,  // a store must be there; neither it nor its folder is made
};

class KeyStoreSession {
public:
    KeyStoreSession(const char* command, const PlaceOptions& place);
    ~KeyStoreSession();  // releases quietly when Close was not reached
    KeyStoreSession(const KeyStoreSession&) = delete;
    KeyStoreSession& operator=(const KeyStoreSession&) = delete;

    // Checks need, makes the directories and initialises the key store.
    // Returns an exit code; every failure has printed its line.
    int Open(StoreNeed need = StoreNeed::kAny);
    // Releases the key store. Returns an exit code.
    int Close();

    const StorePaths& paths() const { return paths_; }

    // The custody a store made by Open is sealed under (init's --wrap), so
    // that a refusal of its key file or PIN file names that file.
    void SetNewCustody(const std::string& custody) { newCustody_ = custody; }

private:
    std::string FailedCustody() const;
    bool PlacesOfTheirKind(int* exitCode) const;

    void WarnOfLogFile() const;
    void ReportRestoredCopies();

    const char* command_;
    const PlaceOptions& place_;
    StorePaths paths_;
    std::unique_ptr<LibraryOutputDiversion> diversion_;
    bool open_ = false;
    std::uint32_t restoredReported_ = 0;
    std::string newCustody_;
};

// Prints "quelt <command>: <message>" on standard error.
void ReportFailure(const char* command, const std::string& message);

}  // namespace quelt::tool

#endif
