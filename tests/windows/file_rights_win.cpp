/*
 * Turns a list of account entries into a Windows DACL and puts it on a file. SidOf resolves each
 * account to a SID; TestSid keeps one, while TestDacl copies them into an ACL in its own buffer.
 * Any failing step leaves valid_ false, so get() returns null.
 */
#include "file_rights_win.h"

#include <aclapi.h>

namespace testsupport {
namespace {

// The SID of account in sid's memory; false when Windows cannot give it.
bool SidOf(Account account, SidMemory* sid, PSID* out) {
    if (account == Account::kUser) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
        DWORD size = 0;
        // TokenUser data holds a pointer to a SID stored in the same buffer, so *out stays good
        // only as long as *sid does.
        const bool known = GetTokenInformation(token, TokenUser, sid, sizeof *sid, &size) != 0;
        CloseHandle(token);
        *out = sid->user.User.Sid;
        return known;
    }
    const WELL_KNOWN_SID_TYPE type = account == Account::kSystem           ? WinLocalSystemSid
                                     : account == Account::kAdministrators ? WinBuiltinAdministratorsSid
                                     : account == Account::kEveryone       ? WinWorldSid
                                                                           : WinBuiltinUsersSid;
    DWORD size = sizeof *sid;
    *out = sid->bytes;
    return CreateWellKnownSid(type, nullptr, *out, &size) != 0;
}

}  // namespace

TestSid::TestSid(Account account) {
    valid_ = SidOf(account, &memory_, &sid_);
}

TestDacl::TestDacl(const std::vector<AclEntry>& entries)
    : bytes_(sizeof(ACL) + entries.size() * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)) {
    // The buffer allows 80 bytes an entry (a 12-byte ACE and a 68-byte SID) after the 8-byte ACL
    // header: 168 for two entries.
    auto* acl = reinterpret_cast<PACL>(bytes_.data());
    if (!InitializeAcl(acl, static_cast<DWORD>(bytes_.size()), ACL_REVISION)) return;
    for (const AclEntry& entry : entries) {
        SidMemory sid;
        PSID account = nullptr;
        if (!SidOf(entry.account, &sid, &account)) return;
        // Each ACE is appended, and Windows reads them in order, so a deny entry must precede the
        // allow entry it is to override.
        const BOOL added = entry.allows
                               ? AddAccessAllowedAceEx(acl, ACL_REVISION, entry.flags, entry.rights, account)
                               : AddAccessDeniedAceEx(acl, ACL_REVISION, entry.flags, entry.rights, account);
        if (!added) return;
    }
    valid_ = true;
}

bool SetDacl(const std::string& path, PACL dacl) {
    return SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 dacl, nullptr) == ERROR_SUCCESS;
}

bool GrantEveryone(const std::string& path, DWORD rights) {
    TestDacl dacl({{true, Account::kUser, FILE_ALL_ACCESS}, {true, Account::kEveryone, rights}});
    // Checking valid() first matters: a failed build gives a null pointer, which SetDacl would
    // apply as a null DACL, granting everyone full access.
    return dacl.valid() && SetDacl(path, dacl.get());
}

}  // namespace testsupport
