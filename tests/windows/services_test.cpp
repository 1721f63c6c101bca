// What the Windows services add to the common behaviour: owner-only key-store
// files, which DACLs keep a key file the user's alone, and long paths.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "callbacks/platform.h"
#include "file_rights_win.h"
#include "platform/own_file_win.h"
#include "platform/path_win.h"
#include "temp_dir.h"
#include "temp_dir_win.h"

namespace {

// CreateDirectoryA stops short of MAX_PATH; the test's folders go past it.
bool MakeLongDirectory(const std::string& path) {
    const auto wide = quelt::WidePath(path.c_str());
    return wide != nullptr && CreateDirectoryW(wide.get(), nullptr) != 0;
}

// Every entry that allows anything is the current user's, or SYSTEM's (which
// Wine adds); Everyone, Users and the like get nothing.
TEST(KeyStoreFile, CreatedFileIsTheOwnersOnly) {
    const std::string path = testsupport::MakeTempDir("win-acl") + "/store";
    std::FILE* stream = quelt::OpenKeyStoreStream(path.c_str(), quelt::StoreOpen::kCreate);
    ASSERT_NE(stream, nullptr);
    ASSERT_GE(std::fputs("keys", stream), 0);
    std::fclose(stream);

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr) << "a null DACL lets everyone in";
    bool ownerAllowed = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (testsupport::IsCurrentUser(sid)) {
            ownerAllowed = true;
            continue;
        }
        EXPECT_TRUE(IsWellKnownSid(sid, WinLocalSystemSid)) << "entry " << i << " allows another account";
    }
    EXPECT_TRUE(ownerAllowed);
    LocalFree(descriptor);
}

// A key file is refused when an entry lets anyone but the user, SYSTEM or
// Administrators read its data, write it, or change its rights.
TEST(KeyFileRights, OnlyTheUserSystemAndAdministratorsMayReadOrWrite) {
    using testsupport::Account;
    constexpr BYTE kInheritOnly = OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE;
    const testsupport::AclEntry user{true, Account::kUser, FILE_ALL_ACCESS};
    struct Case {
        const char* name;
        std::vector<testsupport::AclEntry> entries;
        const char* refusedFor;  // null: the DACL keeps the file private
    } cases[] = {
        {"the user alone", {user}, nullptr},
        {"no entry at all", {}, nullptr},
        {"with SYSTEM and Administrators",
         {user, {true, Account::kSystem, FILE_ALL_ACCESS}, {true, Account::kAdministrators, GENERIC_ALL}},
         nullptr},
        {"Everyone may read the attributes only",
         {user, {true, Account::kEveryone, FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE}}, nullptr},
        {"Everyone is denied", {{false, Account::kEveryone, FILE_ALL_ACCESS}, user}, nullptr},
        {"Everyone's entry is for a folder's children", {user, {true, Account::kEveryone, GENERIC_ALL, kInheritOnly}},
         nullptr},
        {"Everyone reads", {user, {true, Account::kEveryone, FILE_GENERIC_READ}}, "S-1-1-0"},
        {"Everyone reads by a generic right", {user, {true, Account::kEveryone, GENERIC_READ}}, "S-1-1-0"},
        {"Users write", {user, {true, Account::kUsers, FILE_WRITE_DATA}}, "S-1-5-32-545"},
        {"Users append", {user, {true, Account::kUsers, FILE_APPEND_DATA}}, "S-1-5-32-545"},
        {"Everyone may change the rights", {user, {true, Account::kEveryone, WRITE_DAC}}, "S-1-1-0"},
        {"Everyone may take ownership", {user, {true, Account::kEveryone, WRITE_OWNER}}, "S-1-1-0"},
        {"a deny entry does not undo an allowing one",
         {user, {true, Account::kEveryone, FILE_GENERIC_READ}, {false, Account::kEveryone, FILE_ALL_ACCESS}},
         "S-1-1-0"},
    };
    for (Case& c : cases) {
        testsupport::TestDacl dacl(c.entries);
        ASSERT_TRUE(dacl.valid()) << c.name;
        const std::string reach = quelt::DaclReach(dacl.get());
        if (c.refusedFor == nullptr) {
            EXPECT_EQ(reach, "") << c.name;
        } else {
            EXPECT_NE(reach.find(c.refusedFor), std::string::npos) << c.name << ": " << reach;
        }
    }
    EXPECT_NE(quelt::DaclReach(nullptr), "") << "a null DACL lets everyone in";
}

// Past MAX_PATH the narrow Windows functions give up; the stores still open,
// by full path and by a path relative to the current folder.
TEST(KeyStoreFile, PathsPastMaxPathOpen) {
    const std::string base = testsupport::MakeTempDir("win-long");
    std::string relative = ".";
    for (int i = 0; i < 3; ++i) {
        relative += "/" + std::string(90, static_cast<char>('a' + i));
        ASSERT_TRUE(MakeLongDirectory(base + "/" + relative)) << relative;
    }
    relative += "/store";
    const std::string path = base + "/" + relative;
    ASSERT_GT(relative.size(), static_cast<std::size_t>(MAX_PATH));

    std::FILE* stream = quelt::OpenKeyStoreStream(path.c_str(), quelt::StoreOpen::kCreate);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(std::fwrite("ring", 4, 1, stream), 1u);
    std::fclose(stream);
    stream = quelt::OpenKeyStoreStream(path.c_str(), quelt::StoreOpen::kReadWrite);
    ASSERT_NE(stream, nullptr);
    char back[4] = {};
    EXPECT_EQ(std::fread(back, 4, 1, stream), 1u);
    EXPECT_EQ(std::string(back, 4), "ring");
    std::fclose(stream);

    char previous[MAX_PATH * 4];
    ASSERT_GT(GetCurrentDirectoryA(sizeof previous, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA(base.c_str()));
    std::FILE* reading = quelt::OpenForReading(relative.c_str());
    SetCurrentDirectoryA(previous);
    ASSERT_NE(reading, nullptr);
    std::fclose(reading);
}


std::string Narrow(const wchar_t* wide) {
    std::string out;
    for (; *wide != L'\0'; ++wide) out.push_back(static_cast<char>(*wide));
    return out;
}

// Short paths pass as they are; long ones become "\\?\" paths, which Windows
// takes literally: full, with backslashes only, and UNC shares in their own form.
TEST(WidePath, LongPathsTakeTheirLiteralForm) {
    const std::string name(300, 'n');
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {"C:/keys/store", "C:/keys/store"},
        {"C:/keys/" + name, "\\\\?\\C:\\keys\\" + name},
        {"C:/keys/./old/../" + name, "\\\\?\\C:\\keys\\" + name},
        {"\\\\server\\share/" + name, "\\\\?\\UNC\\server\\share\\" + name},
    };
    for (const Case& c : cases) {
        const auto wide = quelt::WidePath(c.path.c_str());
        ASSERT_NE(wide, nullptr) << c.path;
        EXPECT_EQ(Narrow(wide.get()), c.expected);
    }
}

}  // namespace
