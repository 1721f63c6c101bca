// status: the key store's paths, custody and ring, as lines or as one JSON object.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command.h"
#include "command_support.h"
#include "exit_codes.h"
#include "help_texts.h"
#include "home_seen.h"
#include "home_text.h"
#include "key_ring.h"
#include "platform.h"
#include "session.h"
#include "status_text.h"
#include "time_text.h"
#include "tolq.h"
#include "vorn.h"

namespace quelt::tool {
namespace {

// RunStatus fills this completely before anything is printed, so the lines and the JSON object are
// two views of the same readings. Empty strings and zeros stand for what does not apply or is not
// known.
struct StoreStatus {
    PlimKeyRingInfo info{};
    std::string custody;
    // "fingerprint <hex>" of a key file's key, or why it could not be read;
    // empty for a custody without a key file.
    std::string custodyKey;
    std::string custodyFingerprint;  // the hex alone, for --json
    std::string policy;
    PlimHomeInfo home{};
    std::string ringId;        // hex, for a store with a home
    bool readEarlier = false;  // the row's read is an earlier command's
    std::int64_t rotationPeriod = 0;
    std::vector<PlimKeyInfo> keys;
};

// The labels fill a column of 14, as the lines before the keys do.
std::string Labelled(const std::string& label, const std::string& value) {
    // Pads to 14, or by one blank when the label already fills the column: "keys:" gets 9 blanks,
    // while "key 123456789:" is 14 long and grows to 15, so label and value never touch.
    std::string line = label + ":";
    line.resize(line.size() < 14 ? 14 : line.size() + 1, ' ');
    return line + value + "\n";
}

std::string StatusLines(const StorePaths& paths, const StoreStatus& store) {
    const PlimKeyRingInfo& info = store.info;
    std::string text;
    text += Labelled("key store", paths.primary);
    text += Labelled("backup", paths.backup);
    text += Labelled("log file", paths.log);
    text += Labelled("custody", store.custody);
    if (!store.custodyKey.empty()) text += Labelled("custody key", store.custodyKey);
    text += Labelled("policy", store.policy);
    // An empty home name is the sign of a store without a home. StatusJson and RunStatus make the
    // same test, and ringId is filled only when it finds a home, so the three must change
    // together.
    if (store.home.home[0] == '\0') {
        text += Labelled("home", "none");
    } else {
        text += Labelled("home", std::string(store.home.home) + ", ring " + store.home.ringName);
        text += Labelled("ring id", store.ringId);
        text += Labelled("home row", RowText(store.home, store.readEarlier) + "; cache generation " +
                                         std::to_string(store.home.cacheGeneration));
    }
    text += Labelled("keys", std::to_string(info.keyCount));
    text += Labelled("active key", std::to_string(info.activeKeyId) + ", created " + LocalTimeText(info.activeCreated));
    text += Labelled("generation", std::to_string(info.generation));
    // Only the value 1 counts as a match; whatever else the library reports is shown as a
    // difference.
    text += Labelled("backup copy", info.backupMatches == 1 ? "matches the primary" : "DIFFERS from the primary");
    text += Labelled("rotation", RotationText(store.rotationPeriod));
    for (const PlimKeyInfo& key : store.keys)
        text += Labelled("key " + std::to_string(key.keyId),
                         std::string(KeyStateName(key.state)) + ", " + KeyTimesText(key));
    return text;
}

// ordered_json keeps the members in the order they are added, where plain nlohmann::json would
// sort them by name. Values that do not apply or are not known become null, so the member names
// stay the same for each key and at the top level.
std::string StatusJson(const StorePaths& paths, const StoreStatus& store) {
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    for (const PlimKeyInfo& key : store.keys) {
        nlohmann::ordered_json entry;
        entry["id"] = key.keyId;
        entry["state"] = KeyStateName(key.state);
        entry["created"] = UtcTimeText(key.created);
        // A retired key can lack its time. It then gets null instead of a date made from zero, so
        // a reader must look at "state", not at "retired", to tell whether a key is retired.
        const bool retiredKnown = key.state == VORN_KEY_RETIRED && key.retired != 0;
        entry["retired"] =
            retiredKnown ? nlohmann::ordered_json(UtcTimeText(key.retired)) : nlohmann::ordered_json(nullptr);
        keys.push_back(std::move(entry));
    }
    nlohmann::ordered_json status;
    status["key_store"] = paths.primary;
    status["backup"] = paths.backup;
    status["log_file"] = paths.log;
    status["custody"] = store.custody;
    // Null both for a custody without a key file and for a key that could not be read; the reason
    // for the latter is in custodyKey, which only StatusLines prints.
    status["custody_fingerprint"] =
        store.custodyFingerprint.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(store.custodyFingerprint);
    status["custody_policy"] = store.policy;
    if (store.home.home[0] == '\0') {
        status["home"] = nullptr;
    } else {
        nlohmann::ordered_json home;
        home["home"] = store.home.home;
        home["ring"] = store.home.ringName;
        home["ring_id"] = store.ringId;
        home["refresh_seconds"] = store.home.refreshSeconds;
        home["row_generation"] = store.home.rowGeneration;
        home["cache_generation"] = store.home.cacheGeneration;
        // Zero means no read is known, neither by this command nor by an earlier one, since
        // NoteRowRead has already run.
        home["row_read"] =
            store.home.rowRead != 0 ? nlohmann::ordered_json(UtcTimeText(store.home.rowRead)) : nlohmann::ordered_json(nullptr);
        home["row_read_earlier"] = store.readEarlier;
        home["row_status"] = store.home.rowStatus;
        status["home"] = std::move(home);
    }
    status["generation"] = store.info.generation;
    status["backup_matches"] = store.info.backupMatches == 1;
    // Zero is the stored form of no rotation policy, as rotate --every off sets it, and becomes
    // null. A policy of 30 days appears as 2592000.
    status["rotation_period_seconds"] =
        store.rotationPeriod > 0 ? nlohmann::ordered_json(store.rotationPeriod) : nlohmann::ordered_json(nullptr);
    status["active_key"] = store.info.activeKeyId;
    status["keys"] = std::move(keys);
    // A path need not be UTF-8 on POSIX; such bytes become U+FFFD rather than a refusal.
    return status.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Keeps this command's read of the home's row, or shows the last one kept
// when this command could not read it.
void NoteRowRead(const std::string& primary, StoreStatus* store) {
    // A time other than zero means this command read the row itself, so that read replaces nothing
    // here and is kept under the primary path for later commands.
    if (store->home.rowRead != 0) {
        KeepSeenRead(primary, store->home);
        return;
    }
    const SeenRead seen = LastSeenRead(primary);
    // With nothing kept either, rowRead stays 0 and readEarlier false.
    if (seen.read == 0) return;
    // Only the time and the row's generation come from the earlier read. rowStatus and the cache
    // generation stay as PlimGetHomeEx gave them, so they still describe the present state.
    store->home.rowRead = seen.read;
    store->home.rowGeneration = seen.generation;
    store->readEarlier = true;
}

// Two digits a byte, high half first, with zeros kept: the bytes 0x0a 0x3f give "0a3f". The bytes
// must be unsigned, since a negative one shifted right would index before the table.
std::string HexText(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    return text;
}

// The fingerprint of a key file's key, so that an operator checks that each
// host holds the ring's key under its own path; a key file that cannot be
// read now is said so, and the rest of the status still shown.
void NoteCustodyKey(StoreStatus* store) {
    // Returns nothing, so that a failure becomes text in custodyKey and does not end the command.
    // When the call succeeds but known is not 1, both strings stay empty and StatusLines leaves
    // the line out.
    unsigned char fingerprint[VORN_CUSTODY_FINGERPRINT_BYTES] = {};
    std::uint32_t known = 0;
    const std::uint32_t status = PlimGetCustodyKeyEx(fingerprint, &known);
    if (status != VORN_OK) {
        store->custodyKey = "cannot be read: " + DescribeStatus(static_cast<std::int32_t>(status), StatusCall::kKeyRing);
    } else if (known == 1) {
        store->custodyFingerprint = HexText(fingerprint, sizeof fingerprint);
        store->custodyKey = "fingerprint " + store->custodyFingerprint;
    }
}

// Opens the store, takes every reading, closes it and only then prints. A reading that fails ends
// the command with no partial status on the result channel; the custody key and the home's row are
// the exceptions, noted in the status itself.
int RunStatus(const PlaceOptions& place, bool json, const ResultChannel& out) {
    const char* command = "status";
    KeyStoreSession session(command, place);
    if (int opened = session.Open(StoreNeed::kPresent); opened != kExitOk) return opened;

    StoreStatus store;
    std::uint32_t status = PlimGetKeyRingInfoEx(&store.info);
    if (status != VORN_OK) return KeyRingFailure(command, "key-ring status could not be read", status);
    store.custody = StoreCustody(command);
    if (store.custody.empty()) return kExitKeyStore;
    NoteCustodyKey(&store);
    char policy[4096] = {};
    status = PlimGetCustodyPolicyEx(policy, sizeof policy);
    if (status != VORN_OK) return KeyRingFailure(command, "the custody policy could not be read", status);
    store.policy = policy;
    status = PlimGetHomeEx(&store.home);
    if (status != VORN_OK) return KeyRingFailure(command, "the key store's home could not be read", status);
    if (store.home.home[0] != '\0') {
        // Must follow PlimGetHomeEx, whose rowRead decides whether this read is kept or an earlier
        // one is shown.
        NoteRowRead(session.paths().primary, &store);
        unsigned char id[VORN_RING_ID_BYTES];
        status = PlimGetRingIdEx(id);
        if (status != VORN_OK) return KeyRingFailure(command, "the key ring's id could not be read", status);
        store.ringId = HexText(id, sizeof id);
    }
    status = PlimGetRotationPeriodEx(&store.rotationPeriod);
    if (status != VORN_OK) return KeyRingFailure(command, "the rotation period could not be read", status);
    if (int listed = ListKeys(command, &store.keys); listed != kExitOk) return listed;
    // Closed before the output, so a failure here gives its exit code without a status that looks
    // complete.
    if (int closed = session.Close(); closed != kExitOk) return closed;

    // A reference into session, which is closed by now but lives until the function returns.
    const StorePaths& paths = session.paths();
    // Beside the library's debug lines: which AES-GCM tolq runs here.
    if (place.verbose) std::fprintf(stderr, "tolq: AES-256-GCM %s\n", std::strcmp(TolqCipherWay(), "evp") == 0
                                                                       ? "through EVP, keyed per call"
                                                                       : "with a precomputed state per key");
    return WriteResult(command, out, json ? StatusJson(paths, store) : StatusLines(paths, store));
}

}  // namespace

Command AddStatusCommand(CLI::App& app, PlaceOptions& place) {
    CLI::App* status = AddCommand(app, place, "status",
                                  "show the key store: paths, custody, rotation policy, every key, the backup",
                                  std::string("Each key is listed with its id, its state and its times (UTC). ") +
                                      kKeyStatesHelp + " Dropped keys are no longer listed. No key material is ever "
                                      "shown.");
    // On the heap because the flag is set during parsing, after this function has returned; the
    // lambda's copy of the pointer keeps it alive until the command runs.
    auto json = std::make_shared<bool>(false);
    status->add_flag("--json", *json, "print the status as one JSON object");
    return {status,
            [json](const PlaceOptions& place, const ResultChannel& out) { return RunStatus(place, *json, out); }};
}

}  // namespace quelt::tool
