// The custody policy: what custody a key store must be in before this
// process opens, makes or moves it, set from outside the store, so that one
// who can write the store's folder cannot choose it. Two sources, both in
// force when both are given:
//  - the environment variable QUELT_REQUIRE_CUSTODY: any (sealed, whatever
//    the custody), file, pkcs11 or dpapi;
//  - a policy file that root owns and nobody else may write (the platform
//    names where), which may also name the one key file or token allowed:
//        require-custody = pkcs11
//        token = payments
//        module-name = payments-hsm      (or module-path = /usr/lib/...so)
//    or  key-file = /etc/keys/store.key
//    A token's label means something only in one module, so a policy that
//    names a token must name its module too.
//    QUELT_CUSTODY_POLICY_FILE names a further such file; it adds to the
//    policy and can never take from it.
#ifndef VORN_POLICY_H
#define VORN_POLICY_H

#include <cstddef>
#include <cstdint>

#include "custody/custody.h"

namespace vorn {

constexpr std::size_t kMaxPolicyValue = kMaxCustodyText;

struct CustodyPolicy {
    bool set;  // false: any custody, "none" included
    // What each source asks; a kind of kCustodyNone there means "sealed, any kind".
    bool kindRequired;
    CustodyKind kind;
    char keyFile[kMaxPolicyValue + 1];  // empty: any key file
    char token[kMaxPolicyValue + 1];    // empty: any token
    char moduleName[kMaxPolicyValue + 1];  // empty: any module p11-kit knows by name
    char modulePath[kMaxPolicyValue + 1];  // empty: any module file
    char sources[2 * kMaxPolicyValue];  // where it came from, for the log and quelt status
    bool conflicting;                   // two sources ask for two different things: nothing meets it
};

// Reads the policy in force now. VORN_OK, or VORN_E_CUSTODY_POLICY (logged)
// when a source cannot be trusted or understood: a store is then not opened,
// rather than opened against a policy nobody can read.
std::uint32_t LoadPolicy(CustodyPolicy* policy);

// Whether a store in the custody text names (empty or "none" for plain)
// meets policy; when it does not, why is logged with what as the subject
// ("key store /x/keys.vks", "rewrap").
bool PolicyAllows(const CustodyPolicy& policy, const char* custody, const char* what);

// The policy in words for a person: "none", or "pkcs11, token payments
// (QUELT_REQUIRE_CUSTODY, /etc/quelthavenvorn/policy)".
void DescribePolicy(const CustodyPolicy& policy, char* out, std::size_t size);

// The platform's part: the policy file's text, checked to be root's alone
// all the way up. *present is false when there is no such file (not an
// error). VORN_OK, or VORN_E_CUSTODY_POLICY, logged, for a file that exists
// but may not be trusted or read.
std::uint32_t ReadPolicyFile(const char* path, char* text, std::size_t size, bool* present);
// Where the administrator's policy file lies on this platform; null for none.
const char* SystemPolicyPath();
// Whether a policy's key-file or module-path value is a full path on this
// platform ("/..." on POSIX; "C:\...", "C:/..." or "\\server\share\..." on Windows).
bool IsFullPolicyPath(const char* value);

}  // namespace vorn

#endif
