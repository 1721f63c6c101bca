// init: a new key store, plain or in the custody of --wrap; a place that
// holds one is refused.
#include <memory>
#include <string>

#include "command.h"
#include "command_support.h"
#include "custody_option.h"
#include "exit_codes.h"
#include "key_file.h"
#include "platform.h"
#include "session.h"
#include "vorn.h"

namespace quelt::tool {
namespace {

// The folder part of an absolute path, as written.
std::string FolderOf(const std::string& path) {
    const std::string::size_type slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The store is made by initialisation as every command makes one, under the
// custody set beforehand: no plain store is ever written for a wrapped one.
int RunInit(const PlaceOptions& place, const std::string& wrap, bool newKey, const ResultChannel& out) {
    const char* command = "init";
    std::string custody;
    if (!CustodyOption(command, wrap, &custody)) return kExitUsage;
    if (PlimSetCreationCustodyEx(custody.c_str()) != VORN_OK) {
        ReportUnknownCustody(command);
        return kExitUsage;
    }
    const std::string keyFile = custody.compare(0, 5, "file:") == 0 ? custody.substr(5) : "";
    if (newKey && keyFile.empty()) {
        ReportFailure(command, "--new-key makes a key file, so it goes with --wrap file:PATH");
        return kExitUsage;
    }
    KeyStoreSession session(command, place, out);
    session.SetNewCustody(custody);
    if (newKey) {
        StorePaths paths;
        if (!ResolveStorePaths(command, place, &paths)) return kExitUsage;
        // Checked before a key is made for nothing; Open checks again.
        if (SomethingIsAt(paths.primary) || SomethingIsAt(paths.backup)) return session.Open(StoreNeed::kAbsent);
        if (int made = NewKeyFile(command, keyFile); made != kExitOk) return made;
        if (FolderOf(keyFile) == FolderOf(AbsolutePath(paths.primary)))
            ReportFailure(command, "warning: the key file lies beside the key store, where a copy of the folder "
                                   "takes both: move it to another volume and rewrap to its new path");
    }
    if (int opened = session.Open(StoreNeed::kAbsent); opened != kExitOk) {
        // A key that no store was sealed under is of no use; one that a part-written store holds is kept.
        if (newKey && !SomethingIsAt(session.paths().primary) && !SomethingIsAt(session.paths().backup))
            RemoveKeyFile(keyFile);
        return opened;
    }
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
    auto newKey = std::make_shared<bool>(false);
    init->add_flag("--new-key", *newKey, "with --wrap file:PATH: make the key file first (never over a file there)");
    return {init, [wrap, newKey](const PlaceOptions& place, const ResultChannel& out) {
                return RunInit(place, *wrap, *newKey, out);
            }};
}

}  // namespace quelt::tool
