// Who may change the custody policy file, its folder and ProgramData on
// Windows, judged from owners and DACLs built in memory: vorn's
// PolicyRightsRefusal, compiled in from its sources.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_rights_win.h"
#include "custody/policy_rights_win.h"

namespace {

using testsupport::Account;
using testsupport::AclEntry;
using vorn::PolicyStep;

// INHERIT_ONLY_ACE keeps an entry from applying to the object that carries it, and the other two
// flags pass it on to files and folders made inside. Without it, the GENERIC_ALL entries that use
// this constant would count against the object itself, and rows that expect no refusal would fail.
constexpr BYTE kInheritOnly = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE;
// The members are allow or deny, the account, the rights and, where given, the inheritance flags;
// false in first place makes a deny entry.
const AclEntry kSystemFull{true, Account::kSystem, FILE_ALL_ACCESS};
const AclEntry kAdministratorsFull{true, Account::kAdministrators, FILE_ALL_ACCESS};
// Neither mask holds a right to write data, delete, or change the DACL or owner, so this entry
// alone must not cause a refusal.
const AclEntry kUsersRead{true, Account::kUsers, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE};

struct Case {
    const char* name;
    // The same rights can be judged differently by step: windowsProgramData is refused for kFolder
    // and accepted for kProgramData.
    PolicyStep step;
    Account owner;
    std::vector<AclEntry> entries;
    // Kept apart from an empty entries list because Windows treats the two as opposites: a DACL
    // without entries grants nobody access, a null DACL grants everyone full access.
    bool nullDacl;
    const char* refusedFor;  // a part of the refusal; null when nobody else may change the step
};

// Puts the two full-access entries ahead of the given ones, so a refusal over the DACL has to come
// from what the row adds. Rows that need a deny entry first, or no entries, spell out their list
// instead.
std::vector<AclEntry> Admins(std::vector<AclEntry> more) {
    std::vector<AclEntry> entries{kSystemFull, kAdministratorsFull};
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

TEST(PolicyRights, OnlySystemAndAdministratorsMayChangeThePolicy) {
    const PolicyStep file = PolicyStep::kFile;
    const PolicyStep folder = PolicyStep::kFolder;
    // For a directory, FILE_WRITE_DATA is the same bit as FILE_ADD_FILE (2) and FILE_APPEND_DATA
    // the same as FILE_ADD_SUBDIRECTORY (4), so the Users entry below grants adding files and
    // folders.
    const PolicyStep programData = PolicyStep::kProgramData;
    const char* notOwned = "neither SYSTEM nor Administrators own it";
    // Windows' own ProgramData: users may add files and folders, which are theirs.
    const std::vector<AclEntry> windowsProgramData = Admins(
        {kUsersRead,
         {true, Account::kUsers, FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES,
          CONTAINER_INHERIT_ACE},
         {true, Account::kEveryone, GENERIC_ALL, kInheritOnly}});
    // Refusals name accounts by SID: S-1-5-32-545 is Users and S-1-1-0 is Everyone. A user's own
    // SID differs between machines, so that row looks for the prefix S-1-5- only.
    const Case cases[] = {
        {"owned by SYSTEM, Users read", file, Account::kSystem, Admins({kUsersRead}), false, nullptr},
        {"owned by Administrators, Users read", file, Account::kAdministrators, Admins({kUsersRead}), false, nullptr},
        {"owned by the user", file, Account::kUser, Admins({kUsersRead}), false, notOwned},
        {"owned by Users", file, Account::kUsers, Admins({}), false, notOwned},
        {"Everyone reads only", file, Account::kSystem, Admins({{true, Account::kEveryone, FILE_GENERIC_READ}}), false,
         nullptr},
        {"no entry at all", file, Account::kSystem, {}, false, nullptr},
        {"a null DACL", file, Account::kSystem, {}, true, "null DACL"},
        {"Users write", file, Account::kSystem, Admins({{true, Account::kUsers, FILE_WRITE_DATA}}), false,
         "S-1-5-32-545"},
        {"Users append", file, Account::kSystem, Admins({{true, Account::kUsers, FILE_APPEND_DATA}}), false,
         "S-1-5-32-545"},
        {"Users by a generic right", file, Account::kSystem, Admins({{true, Account::kUsers, GENERIC_WRITE}}), false,
         "S-1-5-32-545"},
        {"Everyone has all", file, Account::kSystem, Admins({{true, Account::kEveryone, GENERIC_ALL}}), false,
         "S-1-1-0"},
        {"Everyone may delete it", file, Account::kSystem, Admins({{true, Account::kEveryone, DELETE}}), false,
         "S-1-1-0"},
        {"Everyone may change its rights", file, Account::kSystem, Admins({{true, Account::kEveryone, WRITE_DAC}}),
         false, "S-1-1-0"},
        {"Everyone may take it", file, Account::kSystem, Admins({{true, Account::kEveryone, WRITE_OWNER}}), false,
         "S-1-1-0"},
        {"even the user running may not write", file, Account::kAdministrators,
         Admins({{true, Account::kUser, FILE_GENERIC_WRITE}}), false, "S-1-5-"},
        {"Users write attributes only", file, Account::kSystem,
         Admins({{true, Account::kUsers, FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA}}), false, nullptr},
        {"an entry for children only", file, Account::kSystem,
         Admins({{true, Account::kUsers, GENERIC_ALL, kInheritOnly}}), false, nullptr},
        {"deny entries only", file, Account::kSystem,
         {{false, Account::kEveryone, FILE_GENERIC_WRITE}, {false, Account::kUsers, DELETE}}, false, nullptr},
        {"a deny entry does not undo an allowing one", file, Account::kSystem,
         {{false, Account::kUsers, FILE_ALL_ACCESS}, kSystemFull, {true, Account::kUsers, FILE_WRITE_DATA}}, false,
         "S-1-5-32-545"},
        {"the folder: Users read", folder, Account::kAdministrators, Admins({kUsersRead}), false, nullptr},
        {"the folder: Users add a file", folder, Account::kSystem, Admins({{true, Account::kUsers, FILE_ADD_FILE}}),
         false, "S-1-5-32-545"},
        {"the folder: Users add a folder", folder, Account::kSystem,
         Admins({{true, Account::kUsers, FILE_ADD_SUBDIRECTORY}}), false, "S-1-5-32-545"},
        {"the folder: Users delete what it holds", folder, Account::kSystem,
         Admins({{true, Account::kUsers, FILE_DELETE_CHILD}}), false, "S-1-5-32-545"},
        {"the folder: owned by the user", folder, Account::kUser, Admins({}), false, notOwned},
        {"the folder: Windows' ProgramData rights", folder, Account::kSystem, windowsProgramData, false,
         "S-1-5-32-545"},
        {"ProgramData as Windows sets it up", programData, Account::kSystem, windowsProgramData, false, nullptr},
        {"ProgramData: Users delete what it holds", programData, Account::kSystem,
         Admins({{true, Account::kUsers, FILE_DELETE_CHILD}}), false, "S-1-5-32-545"},
        {"ProgramData: Everyone may rename it", programData, Account::kSystem,
         Admins({{true, Account::kEveryone, DELETE}}), false, "S-1-1-0"},
        {"ProgramData: Users change its rights", programData, Account::kSystem,
         Admins({{true, Account::kUsers, WRITE_DAC}}), false, "S-1-5-32-545"},
        {"ProgramData: owned by the user", programData, Account::kUser, windowsProgramData, false, notOwned},
        {"ProgramData: a null DACL", programData, Account::kSystem, {}, true, "null DACL"},
    };
    for (const Case& c : cases) {
        // Owner and DACL are locals of the loop body, so the pointers from get() stay valid
        // through the call below.
        testsupport::TestSid owner(c.owner);
        testsupport::TestDacl dacl(c.entries);
        // An owner that could not be built would be null and be refused for that reason instead of
        // the row's own, so the test stops here.
        ASSERT_NE(owner.get(), nullptr) << c.name;
        ASSERT_TRUE(dacl.valid()) << c.name;
        // The entries are ignored when nullDacl is set: "a null DACL" and "no entry at all" both
        // list {}, yet the first passes nullptr and must be refused, while the second passes an
        // empty DACL and must not.
        const std::string refusal = vorn::PolicyRightsRefusal(owner.get(), c.nullDacl ? nullptr : dacl.get(), c.step);
        if (c.refusedFor == nullptr) {
            // An empty string is the answer for acceptance, so this also fails on a refusal for an
            // unexpected reason.
            EXPECT_EQ(refusal, "") << c.name;
        } else {
            // Only a part is compared, which leaves the rest of the wording free; the full refusal
            // is printed on failure.
            EXPECT_NE(refusal.find(c.refusedFor), std::string::npos) << c.name << ": " << refusal;
        }
    }
    // Both pointers are null, so this also fixes the order of judgement: the missing owner is
    // reported, not the null DACL.
    EXPECT_EQ(vorn::PolicyRightsRefusal(nullptr, nullptr, PolicyStep::kFile), "it has no owner");
}

}  // namespace
