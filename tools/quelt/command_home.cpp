// home: the key ring's home in PostgreSQL, for an operator who has looked at
// both sides. push puts this host's cache into the row (a purged table, a
// row of another ring, an older or damaged row); pull puts the row into the
// cache. Each replaces something, so without --yes it only says what it would do.
#include <cstdint>
#include <memory>
#include <string>

#include "command.h"
#include "command_support.h"
#include "exit_codes.h"
#include "home_seen.h"
#include "home_text.h"
#include "session.h"
#include "typed_command.h"
#include "usage.h"
#include "vorn.h"

namespace quelt::tool {
namespace {

struct HomeOptions {
    std::string action;  // push or pull
    bool yes = false;
};

int RunHome(const PlaceOptions& place, const HomeOptions& options, const ResultChannel& out) {
    const char* command = "home";
    const bool push = options.action == "push";
    KeyStoreSession session(command, place);
    if (int opened = session.Open(StoreNeed::kPresent); opened != kExitOk) return opened;
    PlimHomeInfo info{};
    std::uint32_t status = PlimGetHomeEx(&info);
    if (status != VORN_OK) return KeyRingFailure(command, "the key store's home could not be read", status);
    KeepSeenRead(session.paths().primary, info);
    if (info.home[0] == '\0') {
        ReportFailure(command, "the key store at " + session.paths().primary +
                                   " has no home: one is named when the store is made (quelt init --home)");
        return kExitKeyStore;
    }
    if (!options.yes) {
        if (int closed = session.Close(); closed != kExitOk) return closed;
        const std::string text = std::string(push ? "would put this host's cache" : "would put the home's row") +
                                 " (cache generation " + std::to_string(info.cacheGeneration) + ", row " +
                                 RowText(info) + ") " + (push ? "into the row of ring " : "into the cache, from ring ") +
                                 info.ringName + " at " + info.home + "\n";
        if (int written = WriteResult(command, out, text); written != kExitOk) return written;
        ReportFailure(command, "nothing was done: run '" + TypedCommandWith("--yes") + "' to " +
                                   (push ? "replace the row" : "replace the cache"));
        return kExitOk;
    }
    std::string result;
    if (push) {
        std::uint32_t what = VORN_HOME_PUSH_NOTHING;
        status = PlimHomePushEx(&what);
        if (status != VORN_OK) return KeyRingFailure(command, "the cache was not put into the home", status);
        result = what == VORN_HOME_PUSH_CREATED    ? "pushed: the row was made from the cache"
                 : what == VORN_HOME_PUSH_REPLACED ? "pushed: the row was replaced by the cache"
                                                   : "nothing to push: the row already holds this ring";
    } else {
        status = PlimHomePullEx();
        if (status != VORN_OK) return KeyRingFailure(command, "the home's row was not put into the cache", status);
        result = "pulled: the cache holds the row's ring";
    }
    PlimHomeInfo after{};
    if (PlimGetHomeEx(&after) == VORN_OK) result += ", generation " + std::to_string(after.cacheGeneration);
    if (int closed = session.Close(); closed != kExitOk) return closed;
    return WriteResult(command, out, result + "\n");
}

}  // namespace

Command AddHomeCommand(CLI::App& app, PlaceOptions& place) {
    CLI::App* home = AddCommand(app, place, "home", "push this host's cache into the ring's home, or pull the row",
                                "push replaces the home's row (missing, older, damaged or of another ring) with "
                                "this host's cache; pull replaces the cache with the row, even an older one. "
                                "Without --yes nothing is changed: it shows what would be done.");
    auto options = std::make_shared<HomeOptions>();
    CLI::Option* action = home->add_option("action", options->action, "push or pull")->required();
    action->check(RefusedAs(CLI::IsMember({"push", "pull"}), "the action", "push or pull"));
    home->add_flag("--yes", options->yes, "do it; without it it is only shown");
    return {home,
            [options](const PlaceOptions& place, const ResultChannel& out) { return RunHome(place, *options, out); }};
}

}  // namespace quelt::tool
