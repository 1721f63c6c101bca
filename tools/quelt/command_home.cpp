// home: the key ring's home in PostgreSQL, for an operator who has looked at
// both sides. push puts this host's cache into the row (a purged table, a
// row of another ring, an older, damaged or unopenable row); pull puts the
// row into the cache; move points this host's store at another connection
// string (the same server spelled otherwise, its new address, a new
// database) or other options. Each replaces something, so without --yes it
// only says what it would do.
#include <cstdint>
#include <memory>
#include <string>

#include "command.h"
#include "command_support.h"
#include "exit_codes.h"
#include "home_seen.h"
#include "home_text.h"
#include "session.h"
#include "status_text.h"
#include "typed_command.h"
#include "usage.h"
#include "vorn.h"

namespace quelt::tool {
namespace {

// One set of options serves all three actions. The parser cannot tell which of them an option
// belongs to, so RunHome and RunMove check the combinations.
struct HomeOptions {
    std::string action;  // push, pull or move
    std::string home;    // move: the connection string
    std::string ring;    // move: NAME or NAME;refresh=SECONDS
    bool yes = false;
};

// The NAME of NAME;refresh=SECONDS.
std::string NamePart(const std::string& ring) { return ring.substr(0, ring.find(';')); }

// move: the store opened with its ring's home set to the one given, which
// vorn takes for a store of that ring's name and writes to the files once
// the home has answered with the ring.
int RunMove(const PlaceOptions& place, const HomeOptions& options, const ResultChannel& out) {
    const char* command = "home";
    // Checked here and not by the parser, because push and pull have to run without these two
    // options.
    if (options.home.empty() || options.ring.empty()) {
        ReportFailure(command, "move needs --home and --ring: the connection string and the ring's name");
        return kExitUsage;
    }
    // Called without --yes as well, so that a preview refuses a malformed connection string or
    // ring just as the real move would. It has to come before the store is opened, since opening
    // is what applies the new home.
    std::uint32_t status = PlimSetCreationHomeEx(options.home.c_str(), options.ring.c_str());
    if (status != VORN_OK) {
        ReportFailure(command, "--home or --ring is refused: " +
                                   DescribeStatus(static_cast<std::int32_t>(status), StatusCall::kKeyRing));
        return kExitUsage;
    }
    // A preview takes the setting back before opening, so the store opens with the home it already
    // names, and that home is what the text below shows as the present one.
    if (!options.yes) PlimSetCreationHomeEx(nullptr, nullptr);
    KeyStoreSession session(command, place);
    if (int opened = session.Open(StoreNeed::kPresent); opened != kExitOk) return opened;
    PlimHomeInfo info{};
    status = PlimGetHomeEx(&info);
    if (status != VORN_OK) return KeyRingFailure(command, "the key store's home could not be read", status);
    // Only the name is compared, so other options do not count as another ring: "main;refresh=30"
    // gives "main", which matches a store of ring main. The check comes before the one for --yes,
    // so a preview fails for the same stores as the move.
    if (info.home[0] == '\0' || NamePart(options.ring) != info.ringName) {
        ReportFailure(command, "the key store at " + session.paths().primary +
                                   (info.home[0] == '\0' ? std::string(" has no home")
                                                         : " holds ring " + std::string(info.ringName)) +
                                   ", not " + NamePart(options.ring) + "; nothing was moved");
        return kExitKeyStore;
    }
    // The preview itself goes to the result channel and the hint to ReportFailure, yet the exit
    // code is 0: it says that the preview worked, not that anything was moved.
    if (!options.yes) {
        if (int closed = session.Close(); closed != kExitOk) return closed;
        const std::string text = "would point ring " + std::string(info.ringName) + ", now at " + info.home +
                                 ", at " + options.home + " as " + options.ring + "\n";
        if (int written = WriteResult(command, out, text); written != kExitOk) return written;
        ReportFailure(command, "nothing was done: run '" + TypedCommandWith("--yes") + "' to move it");
        return kExitOk;
    }
    KeepSeenRead(session.paths().primary, info);
    // The new home was set but did not answer with the ring. The result of Close is passed over
    // here, because the row's status is the failure to report. info is a local copy, so its texts
    // can still be used after closing.
    if (info.rowStatus != VORN_OK) {
        session.Close();
        return KeyRingFailure(command, "the home at " + std::string(info.home) +
                                           " did not answer with this ring; the store still names its old home",
                              info.rowStatus);
    }
    // Success is printed only once the store has closed without a failure; otherwise the exit code
    // of Close is returned and no "moved" line appears.
    if (int closed = session.Close(); closed != kExitOk) return closed;
    return WriteResult(command, out, "moved: ring " + std::string(info.ringName) + " at " + info.home +
                                         ", generation " + std::to_string(info.cacheGeneration) + "\n");
}

int RunHome(const PlaceOptions& place, const HomeOptions& options, const ResultChannel& out) {
    const char* command = "home";
    // move branches off before the store is opened, because it has to set the new home first. push
    // and pull work with the home that the store already names.
    if (options.action == "move") return RunMove(place, options, out);
    // Refused rather than ignored, so that nobody takes a push or pull to have gone to the home
    // typed on the command line.
    if (!options.home.empty() || !options.ring.empty()) {
        ReportFailure(command, "--home and --ring go with move only");
        return kExitUsage;
    }
    // The parser lets through only the three actions and move has returned above, so anything that
    // is not push is pull from here on.
    const bool push = options.action == "push";
    KeyStoreSession session(command, place);
    if (int opened = session.Open(StoreNeed::kPresent); opened != kExitOk) return opened;
    PlimHomeInfo info{};
    std::uint32_t status = PlimGetHomeEx(&info);
    if (status != VORN_OK) return KeyRingFailure(command, "the key store's home could not be read", status);
    KeepSeenRead(session.paths().primary, info);
    // Without a home there is no row to push to or pull from. This is tested before --yes, so the
    // preview fails here as well.
    if (info.home[0] == '\0') {
        ReportFailure(command, "the key store at " + session.paths().primary +
                                   " has no home: one is named when the store is made (quelt init --home)");
        return kExitKeyStore;
    }
    // Shows both sides before one replaces the other: with a cache at generation 7 the line holds
    // "cache generation 7, row " and then the row's state, so an operator can see which copy would
    // be lost.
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
        // PlimHomePushEx sets this to what it did. A value that matches none of the three named
        // outcomes below is worded as nothing to push.
        std::uint32_t what = VORN_HOME_PUSH_NOTHING;
        status = PlimHomePushEx(&what);
        if (status != VORN_OK) return KeyRingFailure(command, "the cache was not put into the home", status);
        result = what == VORN_HOME_PUSH_CREATED    ? "pushed: the row was made from the cache"
                 : what == VORN_HOME_PUSH_REPLACED ? "pushed: the row was replaced by the cache"
                 : what == VORN_HOME_PUSH_MERGED   ? "pushed: the row and the cache were merged"
                                                   : "nothing to push: the row already holds this ring";
    } else {
        status = PlimHomePullEx();
        if (status != VORN_OK) return KeyRingFailure(command, "the home's row was not put into the cache", status);
        result = "pulled: the cache holds the row's ring";
    }
    // Read again because info still describes the state before the push or pull. If this read
    // fails the generation is merely left out, since the action itself has already succeeded.
    PlimHomeInfo after{};
    if (PlimGetHomeEx(&after) == VORN_OK) result += ", generation " + std::to_string(after.cacheGeneration);
    if (int closed = session.Close(); closed != kExitOk) return closed;
    return WriteResult(command, out, result + "\n");
}

}  // namespace

// The options live in a shared_ptr because parsing fills them after this function has returned.
// The copy held by the lambda keeps them alive until the command runs.
Command AddHomeCommand(CLI::App& app, PlaceOptions& place) {
    CLI::App* home = AddCommand(app, place, "home",
                                "push this host's cache into the ring's home, pull the row, or move to another home",
                                "push replaces the home's row (missing, or one this host cannot open: older, "
                                "damaged, of another ring) with this host's cache; pull replaces the cache with the "
                                "row, even an older one; move points this host's store at another connection string "
                                "or other options of the same ring (--home, --ring), and an empty new home gets the "
                                "cache. Without --yes nothing is changed: it shows what would be done.");
    auto options = std::make_shared<HomeOptions>();
    // Being required and checked against the three words, the action reaches RunHome as exactly
    // one of them.
    CLI::Option* action = home->add_option("action", options->action, "push, pull or move")->required();
    action->check(RefusedAs(CLI::IsMember({"push", "pull", "move"}), "the action", "push, pull or move"));
    home->add_option("--home", options->home, "move: the ring's home for this host (a libpq connection string, no "
                                              "password)")
        ->type_name("CONNINFO");
    home->add_option("--ring", options->ring, "move: the ring's name, with its options (NAME;refresh=SECONDS)")
        ->type_name("NAME");
    home->add_flag("--yes", options->yes, "do it; without it it is only shown");
    return {home,
            [options](const PlaceOptions& place, const ResultChannel& out) { return RunHome(place, *options, out); }};
}

}  // namespace quelt::tool
