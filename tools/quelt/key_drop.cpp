/*
 * Previews or carries out the dropping of keys from the ring. DropRetiredBefore checks the date,
 * opens the store, sorts the retired keys into those to drop and those of unknown age, and hands
 * both to DropOrShow. The session is closed before a result is written, so a failed close returns
 * its own exit code and no result text appears.
 */
#include "key_drop.h"

#include <cstdint>

#include "command_support.h"
#include "exit_codes.h"
#include "key_ring.h"
#include "time_text.h"
#include "typed_command.h"

namespace quelt::tool {
namespace {

std::string KeyList(const char* prefix, const std::vector<PlimKeyInfo>& keys) {
    std::string text;
    for (const PlimKeyInfo& key : keys) text += prefix + std::to_string(key.keyId) + ": " + KeyTimesText(key) + "\n";
    return text;
}

}  // namespace

int DropOrShow(const char* command, bool yes, const ResultChannel& out, KeyStoreSession& session,
               const std::vector<PlimKeyInfo>& chosen, const std::string& kept) {
    if (!yes) {
        if (int closed = session.Close(); closed != kExitOk) return closed;
        std::string text = KeyList("would drop key ", chosen) +
                           (chosen.size() == 1 ? "every text under this key becomes unreadable for good\n"
                                               : "every text under these keys becomes unreadable for good\n") +
                           kept;
        // The preview goes out as the result first; if that cannot be written, the hint is left
        // out and the write's exit code is returned.
        if (int written = WriteResult(command, out, text); written != kExitOk) return written;
        // A preview is what was asked for, so it succeeds; the line says how to go on.
        ReportFailure(command, std::string("nothing was dropped: to drop ") +
                                   (chosen.size() == 1 ? "this key" : "these keys") +
                                   ", run: " + TypedCommandWith("--yes"));
        return kExitOk;
    }
    std::vector<std::uint32_t> ids;
    for (const PlimKeyInfo& key : chosen) ids.push_back(key.keyId);
    std::uint32_t dropped = 0;
    // The ids go in a single call rather than one by one, so there is one status for the whole
    // set, and the success text lists every chosen key.
    std::uint32_t status = PlimDropKeysEx(ids.data(), static_cast<std::uint32_t>(ids.size()), &dropped);
    if (status != VORN_OK) return KeyRingFailure(command, "nothing was dropped", status);
    if (int closed = session.Close(); closed != kExitOk) return closed;
    // A key that another process dropped meanwhile is gone all the same.
    return WriteResult(command, out, KeyList("dropped key ", chosen) + kept);
}

int DropRetiredBefore(const char* command, const PlaceOptions& place, const std::string& option,
                      const std::string& date, bool yes, const ResultChannel& out) {
    std::int64_t before = 0;
    // Checked before the session opens, so a mistyped date returns a usage error without touching
    // the key store.
    if (!ParseUtcTime(date, &before)) {
        ReportFailure(command, option + " takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC), not '" + date + "'");
        return kExitUsage;
    }
    KeyStoreSession session(command, place);
    if (int opened = session.Open(StoreNeed::kPresent); opened != kExitOk) return opened;
    std::vector<PlimKeyInfo> keys;
    if (int listed = ListKeys(command, &keys); listed != kExitOk) return listed;

    std::vector<PlimKeyInfo> chosen;
    std::string kept;
    for (const PlimKeyInfo& key : keys) {
        // Active and already dropped keys are passed over without a word; only retired ones are
        // weighed against the date.
        if (key.state != VORN_KEY_RETIRED) continue;
        // Zero stands for an unknown time and must be tested first: it would otherwise count as
        // earlier than any date after 1970 and the key would be chosen.
        if (key.retired == 0) {
            const std::string id = std::to_string(key.keyId);
            kept += "kept key " + id + ": its retirement time is unknown; '" + HintCommand("drop --key " + id) +
                    "' drops it\n";
        } else if (key.retired < before) {
            // The comparison is strict, so a key retired exactly at the given second stays, and it
            // is not listed in kept.
            chosen.push_back(key);
        }
    }
    // Nothing to drop is a success with or without yes, and keys of unknown age are still named.
    // It also means that DropOrShow gets at least one key from here.
    if (chosen.empty()) {
        if (int closed = session.Close(); closed != kExitOk) return closed;
        return WriteResult(command, out,
                           "no key was retired before " + UtcTimeText(before) + "; nothing to drop\n" + kept);
    }
    return DropOrShow(command, yes, out, session, chosen, kept);
}

}  // namespace quelt::tool
