// retire: every key retired before --before dropped for good; without --yes
// they are only shown.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "command_support.h"
#include "exit_codes.h"
#include "help_texts.h"
#include "key_drop.h"
#include "key_ring.h"
#include "session.h"
#include "time_text.h"
#include "vorn.h"

namespace quelt::tool {
namespace {

struct RetireOptions {
    std::string before;  // keys retired before this UTC date or time are dropped
    bool yes = false;    // drop for real
};

int RunRetire(const PlaceOptions& place, const RetireOptions& options, const ResultChannel& out) {
    const char* command = "retire";
    std::int64_t before = 0;
    if (!ParseUtcTime(options.before, &before)) {
        ReportFailure(command, "--before takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC), not '" + options.before + "'");
        return kExitUsage;
    }
    KeyStoreSession session(command, place);
    if (int opened = session.Open(StoreNeed::kPresent); opened != kExitOk) return opened;
    std::vector<PlimKeyInfo> keys;
    if (int listed = ListKeys(command, &keys); listed != kExitOk) return listed;

    std::vector<PlimKeyInfo> chosen;
    std::string kept;
    for (const PlimKeyInfo& key : keys) {
        if (key.state != VORN_KEY_RETIRED) continue;
        if (key.retired == 0) {
            const std::string id = std::to_string(key.keyId);
            kept += "kept key " + id + ": its retirement time is unknown; 'quelt drop --key " + id + "' drops it\n";
        } else if (key.retired < before) {
            chosen.push_back(key);
        }
    }
    if (chosen.empty()) {
        if (int closed = session.Close(); closed != kExitOk) return closed;
        return WriteResult(command, out,
                           "no key was retired before " + UtcTimeText(before) + "; nothing to drop\n" + kept);
    }
    return DropOrShow(command, options.yes, out, session, chosen, kept);
}

}  // namespace

Command AddRetireCommand(CLI::App& app, PlaceOptions& place) {
    CLI::App* retire = AddCommand(app, place, "retire", "drop every key retired before a date, for good",
                                  std::string("Drops the retired keys whose retirement time is before --before; the "
                                              "active key, and a key whose retirement time is unknown, are kept. "
                                              "Without --yes nothing is dropped: it lists the keys that would go and "
                                              "exits 0; run it again with --yes to drop.") +
                                      kDroppedForGoodHelp + kKeyStatesHelp);
    auto options = std::make_shared<RetireOptions>();
    retire->add_option("--before", options->before, "YYYY-MM-DD (00:00 UTC of that day) or YYYY-MM-DDTHH:MM:SSZ")
        ->type_name("DATE")
        ->required();
    retire->add_flag("--yes", options->yes, "drop the keys; without it they are only listed");
    return {retire,
            [options](const PlaceOptions& place, const ResultChannel& out) { return RunRetire(place, *options, out); }};
}

}  // namespace quelt::tool
