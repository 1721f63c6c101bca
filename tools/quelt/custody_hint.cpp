/*
 * Picks the file a user should look at when a custody fails, from the status and the custody text
 * together. The hint starts with a space so that it can be appended to a status line as it is, and
 * is empty when nothing fits.
 */
#include "custody_hint.h"

#include "pin_source.h"
#include "vorn.h"

namespace quelt::tool {
namespace {

const std::string kFile = "file:";

bool IsKeyFileStatus(std::uint32_t status) {
    switch (status) {
        case VORN_E_CUSTODY_KEY:
        case VORN_E_CUSTODY_KEY_RIGHTS:
        case VORN_E_CUSTODY_KEY_SIZE:
        case VORN_E_CUSTODY_KEY_LINK:
        case VORN_E_CUSTODY_REFUSED: return true;
        default: return false;
    }
}

}  // namespace

std::string CustodyHint(std::uint32_t status, const std::string& custody) {
    if (custody.compare(0, kFile.size(), kFile) == 0 && IsKeyFileStatus(status))
        return " (key file " + custody.substr(kFile.size()) + ")";
    PinFile pinFile;
    // The status is tested first, so the custody text is searched for a PIN file only when the
    // failure is about one.
    if (status == VORN_E_CUSTODY_PIN_FILE && FindPinFile(custody, &pinFile))
        return " (PIN file " + pinFile.path + ")";
    return "";
}

}  // namespace quelt::tool
