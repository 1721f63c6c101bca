// DACLs for tests on Windows: built from a list of entries, and set on a file
// in place of its own, to give a test the rights it needs (a key file that
// Everyone may read, a null DACL).
#ifndef QUELT_TEST_FILE_RIGHTS_WIN_H
#define QUELT_TEST_FILE_RIGHTS_WIN_H

#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

enum class Account { kUser, kSystem, kAdministrators, kEveryone, kUsers };

struct AclEntry {
    bool allows;  // false: a deny entry
    Account account;
    DWORD rights;
    BYTE flags = 0;  // inheritance flags
};

// Room for a token's user or any SID.
union SidMemory {
    TOKEN_USER user;
    unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
};

// The SID of an account, in memory of its own; get() is null when Windows
// cannot give it.
class TestSid {
public:
    explicit TestSid(Account account);
    PSID get() { return valid_ ? sid_ : nullptr; }

private:
    SidMemory memory_;
    PSID sid_ = nullptr;
    bool valid_ = false;
};

// A DACL of the entries, in their order, in memory of its own.
class TestDacl {
public:
    explicit TestDacl(const std::vector<AclEntry>& entries);
    PACL get() { return valid_ ? reinterpret_cast<PACL>(bytes_.data()) : nullptr; }
    bool valid() const { return valid_; }

private:
    std::vector<unsigned char> bytes_;
    bool valid_ = false;
};

// Sets dacl (null: a null DACL, which lets everyone in) as path's DACL,
// protected from inheritance. True when Windows took it.
bool SetDacl(const std::string& path, PACL dacl);

// Full access for the current user and rights for Everyone.
bool GrantEveryone(const std::string& path, DWORD rights);

}  // namespace testsupport

#endif
