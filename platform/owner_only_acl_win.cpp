/*
 * Builds a DACL with one allowing entry, for the user in the process token, entirely inside the
 * caller's struct.
 */
#include "platform/owner_only_acl_win.h"

namespace quelt {

bool BuildOwnerOnlyAcl(OwnerOnlyAcl* out, BYTE aceFlags) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    const bool known = GetTokenInformation(token, TokenUser, &out->token, sizeof out->token, &size) != 0;
    CloseHandle(token);
    if (!known) return false;
    // The descriptor stores a pointer to out->dacl, so out must outlive its use and not be moved.
    // SE_DACL_PROTECTED keeps the parent folder's inheritable entries out.
    return InitializeAcl(&out->dacl.acl, sizeof out->dacl, ACL_REVISION) &&
           AddAccessAllowedAceEx(&out->dacl.acl, ACL_REVISION, aceFlags, FILE_ALL_ACCESS, out->token.user.User.Sid) &&
           InitializeSecurityDescriptor(&out->descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&out->descriptor, TRUE, &out->dacl.acl, FALSE) &&
           SetSecurityDescriptorControl(&out->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

}  // namespace quelt
