/*
 * Fetches the key list from vorn into a vector the caller owns, and turns a key's state and times
 * into text. The list call is repeated with more room when vorn reports more keys than fit.
 */
#include "key_ring.h"

#include "command_support.h"
#include "exit_codes.h"
#include "time_text.h"

namespace quelt::tool {

int ListKeys(const char* command, std::vector<PlimKeyInfo>* keys) {
    keys->assign(16, PlimKeyInfo{});
    // The ring may grow between the call that sizes the list and the one that fills it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::uint32_t count = 0;
        std::uint32_t status = PlimListKeysEx(keys->data(), static_cast<std::uint32_t>(keys->size()), &count);
        if (status == VORN_OK && count <= keys->size()) {
            keys->resize(count);
            return kExitOk;
        }
        // Only a refusal with a count above the room given is worth another try. With 20 keys, the
        // first call has 16 slots and learns 20; the second has room for all.
        if (status != VORN_E_BAD_ARGUMENT || count <= keys->size())
            return KeyRingFailure(command, "the keys could not be listed", status);
        keys->assign(count, PlimKeyInfo{});
    }
    return KeyRingFailure(command, "the keys could not be listed", VORN_E_BAD_ARGUMENT);
}

const char* KeyStateName(std::uint32_t state) {
    switch (state) {
        case VORN_KEY_ACTIVE: return "active";
        case VORN_KEY_RETIRED: return "retired";
        default: return "unknown";
    }
}

std::string KeyTimesText(const PlimKeyInfo& key) {
    std::string text = "created " + UtcTimeText(key.created);
    if (key.state == VORN_KEY_RETIRED) text += ", retired " + (key.retired == 0 ? "unknown" : UtcTimeText(key.retired));
    return text;
}

}  // namespace quelt::tool
