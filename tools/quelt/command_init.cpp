// init: a new key store, plain or in the custody of --wrap; a place that
// holds one is refused.
#include <memory>
#include <string>

#include "command.h"
#include "command_support.h"
#include "custody_option.h"
#include "exit_codes.h"
#include "session.h"
#include "vorn.h"

namespace quelt::tool {
namespace {

// The store is made by initialisation as every command makes one, under the
// custody set beforehand: no plain store is ever written for a wrapped one.
int RunInit(const PlaceOptions& place, const std::string& wrap, const ResultChannel& out) {
    const char* command = "init";
    std::string custody;
    if (!CustodyOption(command, wrap, &custody)) return kExitUsage;
    if (PlimSetCreationCustodyEx(custody.c_str()) != VORN_OK) {
        ReportUnknownCustody(command);
        return kExitUsage;
    }
    KeyStoreSession session(command, place);
    if (int opened = session.Open(StoreNeed::kAbsent); opened != kExitOk) return opened;
    std::string made = StoreCustody(command);
    if (made.empty()) return kExitKeyStore;
    // Another process made a store at the same paths between the check and the initialisation.
    if (made != custody) {
        ReportFailure(command, "a key store appeared at " + session.paths().primary +
                                   " meanwhile, in custody " + made + "; it is left as it is");
        return kExitKeyStore;
    }
    if (int closed = session.Close(); closed != kExitOk) return closed;
    return WriteResult(command, out,
                       "key store:    " + session.paths().primary + "\n" + "custody:      " + made + "\n");
}

}  // namespace

Command AddInitCommand(CLI::App& app, PlaceOptions& place) {
    CLI::App* init = AddCommand(app, place, "init", "make a new key store, plain or in custody (--wrap)",
                                "Refuses a directory that already holds a key store. Other commands make a plain "
                                "store on first use.");
    // The custody: "none", "file:PATH", "pkcs11:URI" or "dpapi:".
    auto wrap = std::make_shared<std::string>("none");
    init->add_option("--wrap", *wrap, "custody: none, file:PATH, pkcs11:URI or dpapi:")
        ->type_name("URI")
        ->capture_default_str();
    return {init, [wrap](const PlaceOptions& place, const ResultChannel& out) { return RunInit(place, *wrap, out); }};
}

}  // namespace quelt::tool
