// rewrap: an existing key store moved to the custody of --wrap, every key kept.
#include <cstdint>
#include <memory>
#include <string>

#include "command.h"
#include "command_support.h"
#include "custody_hint.h"
#include "custody_option.h"
#include "exit_codes.h"
#include "session.h"
#include "status_text.h"
#include "vorn.h"

namespace quelt::tool {
namespace {

// The --wrap value is checked before the session opens, so a mistyped custody ends as a usage
// error with the store unopened.
int RunRewrap(const PlaceOptions& place, const std::string& wrap, const ResultChannel& out) {
    const char* command = "rewrap";
    std::string custody;
    if (!CustodyOption(command, wrap, &custody)) return kExitUsage;
    KeyStoreSession session(command, place);
    if (int opened = session.Open(StoreNeed::kPresent); opened != kExitOk) return opened;

    std::uint32_t status = PlimRewrapEx(custody.c_str());
    // A custody that the library does not accept is a mistake in the command line, hence
    // kExitUsage; other failures concern the store and end in kExitKeyStore.
    if (status == VORN_E_BAD_ARGUMENT) {
        ReportUnknownCustody(command);
        return kExitUsage;
    }
    if (status != VORN_OK) {
        ReportFailure(command, "the key store could not be moved to the new custody: " +
                                   DescribeStatus(static_cast<std::int32_t>(status), StatusCall::kKeyRing) +
                                   CustodyHint(status, custody));
        return kExitKeyStore;
    }
    // Read back from the store while the session is still open, so the line printed shows the
    // custody the store reports, not the option's text.
    std::string moved = StoreCustody(command);
    if (moved.empty()) return kExitKeyStore;
    // When Close fails, its code is returned and no custody line is printed, although PlimRewrapEx
    // has succeeded by then.
    if (int closed = session.Close(); closed != kExitOk) return closed;
    return WriteResult(command, out, "custody: " + moved + "\n");
}

}  // namespace

Command AddRewrapCommand(CLI::App& app, PlaceOptions& place) {
    CLI::App* rewrap = AddCommand(app, place, "rewrap", "move the key store to another custody; every key is kept",
                                  "Both key-store files are rewritten; every text still decrypts.");
    // Shared with the lambda, since parsing fills the string after this function has returned.
    auto wrap = std::make_shared<std::string>("none");
    rewrap->add_option("--wrap", *wrap, "the new custody: none, file:PATH, pkcs11:URI or dpapi:")
        ->type_name("CUSTODY")
        ->required();
    return {rewrap,
            [wrap](const PlaceOptions& place, const ResultChannel& out) { return RunRewrap(place, *wrap, out); }};
}

}  // namespace quelt::tool
