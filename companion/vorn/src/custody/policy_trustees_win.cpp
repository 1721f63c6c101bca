/*
 * Matches the SID itself, so a mere member of Administrators does not pass.
 */
#include "custody/policy_rights_win.h"

namespace vorn {

bool IsPolicyTrustee(PSID sid) {
    return IsValidSid(sid) &&
           (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid));
}

}  // namespace vorn
