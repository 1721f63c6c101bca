// init: a new key store, plain or in the custody of --wrap; a place that
// holds one is refused.
#include <cstdint>
#include <memory>
#include <string>

#include "command.h"
#include "command_support.h"
#include "custody_option.h"
#include "exit_codes.h"
#include "key_file.h"
#include "platform.h"
#include "session.h"
#include "status_text.h"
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
struct InitOptions {
    std::string wrap = "none";  // the custody: "none", "file:PATH", "pkcs11:URI" or "dpapi:"
    std::string home;           // a PostgreSQL connection string; empty for none
    std::string ring;           // the ring's name in the home
    bool newKey = false;        // make the key file of --wrap file:PATH first
};

// The home a new store joins, or makes its ring in; false, with its line
// printed, for one vorn refuses before any store is touched.
bool HomeOption(const char* command, const InitOptions& options) {
    if (options.home.empty() != options.ring.empty()) {
        ReportFailure(command, "--home and --ring go together: the home names the database, --ring the ring in it");
        return false;
    }
    const std::uint32_t status = options.home.empty() ? PlimSetCreationHomeEx(nullptr, nullptr)
                                                      : PlimSetCreationHomeEx(options.home.c_str(), options.ring.c_str());
    if (status == VORN_OK) return true;
    ReportFailure(command, "--home or --ring is refused: " +
                               DescribeStatus(static_cast<std::int32_t>(status), StatusCall::kKeyRing));
    return false;
}

int RunInit(const PlaceOptions& place, const InitOptions& options, const ResultChannel& out) {
    const char* command = "init";
    std::string custody;
    if (!CustodyOption(command, options.wrap, &custody)) return kExitUsage;
    if (PlimSetCreationCustodyEx(custody.c_str()) != VORN_OK) {
        ReportUnknownCustody(command);
        return kExitUsage;
    }
    if (!HomeOption(command, options)) return kExitUsage;
    const std::string keyFile = custody.compare(0, 5, "file:") == 0 ? custody.substr(5) : "";
    if (options.newKey && keyFile.empty()) {
        ReportFailure(command, "--new-key makes a key file, so it goes with --wrap file:PATH");
        return kExitUsage;
    }
    KeyStoreSession session(command, place);
    session.SetNewCustody(custody);
    if (options.newKey) {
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
        if (options.newKey && !SomethingIsAt(session.paths().primary) && !SomethingIsAt(session.paths().backup))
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
    std::string text = "key store:    " + session.paths().primary + "\n" + "custody:      " + made + "\n";
    if (!options.home.empty()) {
        PlimHomeInfo home{};
        const std::uint32_t status = PlimGetHomeEx(&home);
        if (status != VORN_OK) return KeyRingFailure(command, "the key store's home could not be read", status);
        text += "home:         " + std::string(home.home) + ", ring " + home.ringName + ", generation " +
                std::to_string(home.cacheGeneration) + "\n";
    }
    if (int closed = session.Close(); closed != kExitOk) return closed;
    return WriteResult(command, out, text);
}

}  // namespace

Command AddInitCommand(CLI::App& app, PlaceOptions& place) {
    CLI::App* init = AddCommand(app, place, "init", "make a new key store, plain or in custody (--wrap)",
                                "Refuses a directory that already holds a key store. encrypt also makes a plain "
                                "store on first use; the other commands need one.");
    auto options = std::make_shared<InitOptions>();
    // CUSTODY, not the default as CLI11 shows one: "URI=none" reads as a value to type.
    init->add_option("--wrap", options->wrap, "custody: none (the default), file:PATH, pkcs11:URI or dpapi:")
        ->type_name("CUSTODY");
    init->add_option("--home", options->home,
                     "a PostgreSQL database that holds the ring for every host (a libpq connection string, no "
                     "password); a second host joins the ring there")
        ->type_name("CONNINFO");
    init->add_option("--ring", options->ring, "the ring's name in the home, with --home")->type_name("NAME");
    init->add_flag("--new-key", options->newKey,
                   "with --wrap file:PATH: make the key file first (never over a file there)");
    return {init,
            [options](const PlaceOptions& place, const ResultChannel& out) { return RunInit(place, *options, out); }};
}

}  // namespace quelt::tool
