// drop: one retired key, or every key retired before a date, dropped for
// good; without --yes they are only shown.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "command.h"
#include "command_support.h"
#include "exit_codes.h"
#include "help_texts.h"
#include "key_drop.h"
#include "key_ring.h"
#include "session.h"
#include "usage.h"
#include "vorn.h"

namespace quelt::tool {
namespace {

struct DropOptions {
    std::uint32_t key = 0;      // the id of the key to drop; 0: none given
    std::string retiredBefore;  // or: keys retired before this UTC date or time
    bool yes = false;           // drop for real
};

// An id that is not in the ring: dropped already, or never there. Asked of
// vorn without dropping anything; the key bytes it may copy are wiped at once.
int Absent(const char* command, const ResultChannel& out, KeyStoreSession& session, std::uint32_t id) {
    unsigned char key[VORN_KEY_BYTES];
    std::uint32_t status = PlimGetKeyEx(id, key);
    OPENSSL_cleanse(key, sizeof key);
    if (status == VORN_E_KEY_DROPPED) {
        if (int closed = session.Close(); closed != kExitOk) return closed;
        return WriteResult(command, out, "key " + std::to_string(id) + " was dropped already; nothing to drop\n");
    }
    if (status == VORN_OK) {
        ReportFailure(command, "key " + std::to_string(id) + " appeared while the keys were listed; nothing was "
                                                            "dropped, run it again");
        return kExitKeyStore;
    }
    return KeyRingFailure(command, "key " + std::to_string(id) + " is not in the key ring", status);
}

int RunDrop(const PlaceOptions& place, const DropOptions& options, const ResultChannel& out) {
    const char* command = "drop";
    if (!options.retiredBefore.empty())
        return DropRetiredBefore(command, place, "--retired-before", options.retiredBefore, options.yes, out);
    if (options.key == 0) {
        ReportFailure(command, "--key or --retired-before is needed: run 'quelt drop --help' for its options");
        return kExitUsage;
    }
    KeyStoreSession session(command, place);
    if (int opened = session.Open(StoreNeed::kPresent); opened != kExitOk) return opened;
    std::vector<PlimKeyInfo> keys;
    if (int listed = ListKeys(command, &keys); listed != kExitOk) return listed;

    for (const PlimKeyInfo& key : keys) {
        if (key.keyId != options.key) continue;
        // Refused before asking for --yes: it would be refused with it too.
        if (key.state == VORN_KEY_ACTIVE)
            return KeyRingFailure(command, "key " + std::to_string(key.keyId) + " cannot be dropped",
                                  VORN_E_ACTIVE_KEY);
        return DropOrShow(command, options.yes, out, session, {key}, "");
    }
    return Absent(command, out, session, options.key);
}

}  // namespace

Command AddDropCommand(CLI::App& app, PlaceOptions& place) {
    CLI::App* drop = AddCommand(app, place, "drop",
                                "drop one retired key, or every key retired before a date, for good",
                                std::string("--key drops the retired key ID; --retired-before drops the retired keys "
                                            "whose retirement time is before DATE, and keeps a key whose retirement "
                                            "time is unknown. The active key is never dropped. Without --yes nothing "
                                            "is dropped: it shows the keys that would go and exits 0; run it again "
                                            "with --yes to drop.") +
                                    kDroppedForGoodHelp + kKeyStatesHelp);
    auto options = std::make_shared<DropOptions>();
    CLI::Option* key =
        drop->add_option("--key", options->key, "the id of the key, as status lists it")->type_name("ID");
    key->check(RefusedAs(CLI::Range(std::uint32_t{1}, UINT32_MAX), key->get_name(),
                         "a key id, a whole number from 1 to 4294967295"));
    CLI::Option* before = drop->add_option("--retired-before", options->retiredBefore,
                                           "YYYY-MM-DD (00:00 UTC of that day) or YYYY-MM-DDTHH:MM:SSZ")
                              ->type_name("DATE");
    key->excludes(before);
    drop->add_flag("--yes", options->yes, "drop them; without it the keys are only shown");
    return {drop,
            [options](const PlaceOptions& place, const ResultChannel& out) { return RunDrop(place, *options, out); }};
}

}  // namespace quelt::tool
