// The policy's trustees for the test of the fixed place under Wine, where
// every file belongs to the user who runs Wine and no owner can be set:
// SYSTEM, Administrators and that user. Only that test links it; vorn.dll
// has its own (companion/vorn/src/custody/policy_trustees_win.cpp).
#include "file_rights_win.h"
#include "custody/policy_rights_win.h"

namespace vorn {

bool IsPolicyTrustee(PSID sid) {
    static testsupport::TestSid user(testsupport::Account::kUser);
    return IsValidSid(sid) && (IsWellKnownSid(sid, WinLocalSystemSid) ||
                               IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
                               (user.get() != nullptr && EqualSid(sid, user.get())));
}

}  // namespace vorn
