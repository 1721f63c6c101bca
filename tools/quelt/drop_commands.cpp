// retire and drop: keys taken out of the ring for good. Without --yes they
// only show what would go, since every text under a dropped key is lost.
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "command_support.h"
#include "commands.h"
#include "exit_codes.h"
#include "key_ring.h"
#include "session.h"
#include "status_text.h"
#include "time_text.h"
#include "vorn.h"

namespace quelt::tool {
namespace {

std::string KeyList(const char* prefix, const std::vector<PlimKeyInfo>& keys) {
    std::string text;
    for (const PlimKeyInfo& key : keys) text += prefix + std::to_string(key.keyId) + ": " + KeyTimesText(key) + "\n";
    return text;
}

// Shows the keys that would go and what it costs, and exits 2; with --yes,
// drops them in one call and says which went.
int DropOrShow(const char* command, const Options& options, const ResultChannel& out, KeyStoreSession& session,
               const std::vector<PlimKeyInfo>& chosen, const std::string& kept) {
    if (!options.yes) {
        if (int closed = session.Close(); closed != kExitOk) return closed;
        std::string text = KeyList("would drop key ", chosen) +
                           (chosen.size() == 1 ? "every text under this key becomes unreadable for good\n"
                                               : "every text under these keys becomes unreadable for good\n") +
                           kept;
        if (int written = WriteResult(command, out, text); written != kExitOk) return written;
        ReportFailure(command, "nothing was dropped: run it again with --yes to drop " +
                                   std::string(chosen.size() == 1 ? "this key" : "these keys"));
        return kExitUsage;
    }
    std::vector<std::uint32_t> ids;
    for (const PlimKeyInfo& key : chosen) ids.push_back(key.keyId);
    std::uint32_t dropped = 0;
    std::uint32_t status = PlimDropKeysEx(ids.data(), static_cast<std::uint32_t>(ids.size()), &dropped);
    if (status != VORN_OK) return KeyRingFailure(command, "nothing was dropped", status);
    if (int closed = session.Close(); closed != kExitOk) return closed;
    // A key that another process dropped meanwhile is gone all the same.
    return WriteResult(command, out, KeyList("dropped key ", chosen) + kept);
}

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

}  // namespace

int RunRetire(const Options& options, const ResultChannel& out) {
    const char* command = "retire";
    std::int64_t before = 0;
    if (!ParseUtcTime(options.before, &before)) {
        ReportFailure(command, "--before takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC), not '" + options.before + "'");
        return kExitUsage;
    }
    KeyStoreSession session(command, options, out);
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
    return DropOrShow(command, options, out, session, chosen, kept);
}

int RunDrop(const Options& options, const ResultChannel& out) {
    const char* command = "drop";
    KeyStoreSession session(command, options, out);
    if (int opened = session.Open(StoreNeed::kPresent); opened != kExitOk) return opened;
    std::vector<PlimKeyInfo> keys;
    if (int listed = ListKeys(command, &keys); listed != kExitOk) return listed;

    for (const PlimKeyInfo& key : keys) {
        if (key.keyId != options.key) continue;
        // Refused before asking for --yes: it would be refused with it too.
        if (key.state == VORN_KEY_ACTIVE)
            return KeyRingFailure(command, "key " + std::to_string(key.keyId) + " cannot be dropped",
                                  VORN_E_ACTIVE_KEY);
        return DropOrShow(command, options, out, session, {key}, "");
    }
    return Absent(command, out, session, options.key);
}

}  // namespace quelt::tool
