// A security descriptor that grants the current user full access and nobody
// else anything: for new key-store files, and for quelt's new folders.
#ifndef QUELT_PLATFORM_OWNER_ONLY_ACL_WIN_H
#define QUELT_PLATFORM_OWNER_ONLY_ACL_WIN_H

#include <windows.h>

namespace quelt {

// Room for the largest SID, so that no allocation is needed.
struct OwnerOnlyAcl {
    union {
        TOKEN_USER user;
        unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } token;
    union {
        ACL acl;
        unsigned char bytes[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
    } dacl;
    SECURITY_DESCRIPTOR descriptor;
};

// Fills out; aceFlags are the entry's inheritance flags (0 for a file).
// False, with GetLastError() telling why, when the descriptor cannot be built.
bool BuildOwnerOnlyAcl(OwnerOnlyAcl* out, BYTE aceFlags);

}  // namespace quelt

#endif
