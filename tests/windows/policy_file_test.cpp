// The custody policy file at its fixed place, C:\ProgramData\quelthavenvorn\policy,
// in a Wine prefix of this test's own: a file there changes what every other
// test in a prefix would get. Under Wine every file belongs to the user who
// runs it, and no owner or DACL set on a file is kept but as a Unix mode, so
// vorn.dll refuses any policy file there. The policy code is therefore also
// compiled in from its sources with the Wine user among the trustees
// (policy_trustees_wine.cpp), to show a policy there in force and the rights
// that Wine can show refused, and quelt.exe runs beside a vorn.dll built so
// (vorn_wine_trustees) to show what status says of a policy in force.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "compiled_vorn.h"
#include "environment.h"
#include "file_rights_win.h"
#include "policy.h"
#include "quelt_process.h"
#include "services.h"
#include "temp_dir.h"
#include "vorn.h"
#include "vorn_fixture.h"

namespace {

std::string ProgramData() {
    PWSTR known = nullptr;
    std::string path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known))) {
        char narrow[MAX_PATH * 2];
        if (WideCharToMultiByte(CP_ACP, 0, known, -1, narrow, sizeof narrow, nullptr, nullptr) > 0) path = narrow;
    }
    CoTaskMemFree(known);
    return path;
}

const std::string& Folder() {
    static const std::string folder = ProgramData() + "\\quelthavenvorn";
    return folder;
}

const std::string& PolicyPath() {
    static const std::string path = Folder() + "\\policy";
    return path;
}

void RemovePolicy() {
    DeleteFileA(PolicyPath().c_str());
    RemoveDirectoryA(PolicyPath().c_str());
    RemoveDirectoryA(Folder().c_str());
}

void WritePolicy(const std::string& text) {
    CreateDirectoryA(Folder().c_str(), nullptr);
    testsupport::WriteFileBytes(PolicyPath(), std::vector<unsigned char>(text.begin(), text.end()));
}

bool Logged(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// vorn.dll as it ships.
class ShippedPolicy : public VornTest {
protected:
    void SetUp() override {
        ASSERT_EQ(PolicyPath(), "C:\\ProgramData\\quelthavenvorn\\policy");
        RemovePolicy();
        VornTest::SetUp();
    }
    void TearDown() override {
        VornTest::TearDown();
        testsupport::SetVariable("QUELT_CUSTODY_POLICY_FILE", nullptr);
        RemovePolicy();
    }

    static std::string Policy(uint32_t* status) {
        char text[512] = {};
        *status = PlimGetCustodyPolicyEx(text, sizeof text);
        return text;
    }
};

TEST_F(ShippedPolicy, NoFileThereIsNoPolicy) {
    uint32_t status = 0;
    EXPECT_EQ(Policy(&status), "none");
    EXPECT_EQ(status, VORN_OK);
    EXPECT_EQ(Init(), VORN_OK) << "a plain store, with no policy";
}

TEST_F(ShippedPolicy, AFileThatAdministratorsDoNotOwnOpensNoStore) {
    ASSERT_EQ(Init(), VORN_OK);
    PlimFinalizeEx();
    WritePolicy("require-custody = any\n");
    testsupport::ResetCounts();
    uint32_t status = 0;
    Policy(&status);
    EXPECT_EQ(status, VORN_E_CUSTODY_POLICY);
    EXPECT_EQ(Init(), VORN_E_CUSTODY_POLICY);
    const std::vector<std::string> lines = testsupport::LogMessages();
    // Under Wine ProgramData is the user's too, and it is judged first.
    EXPECT_TRUE(Logged(lines, "custody policy file " + PolicyPath() + " refused: its folder C:\\ProgramData may not "
                              "be trusted (neither SYSTEM nor Administrators own it"))
        << Joined(lines);
    RemovePolicy();
    EXPECT_EQ(Init(), VORN_OK) << "the store opens again once the file is gone";
}

// Only the fixed place is read, even when the variable names it.
TEST_F(ShippedPolicy, AFileTheVariableNamesIsRefused) {
    for (const std::string& named : {PolicyPath(), dir_ + "/policy"}) {
        testsupport::SetVariable("QUELT_CUSTODY_POLICY_FILE", named.c_str());
        testsupport::ResetCounts();
        EXPECT_EQ(Init(), VORN_E_CUSTODY_POLICY) << named;
        EXPECT_TRUE(Logged(testsupport::LogMessages(), "custody policy file " + named + " refused: Windows reads the "
                                                       "policy file " + PolicyPath() + " alone"))
            << Joined(testsupport::LogMessages());
    }
}

std::vector<std::string>& Lines() { return testsupport::VornLines(); }

// The policy code compiled in, with the Wine user trusted.
class WinePolicy : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testsupport::RegisterCompiledVorn(false)); }
    void SetUp() override {
        RemovePolicy();
        Lines().clear();
    }
    void TearDown() override { RemovePolicy(); }

    static std::uint32_t Load(vorn::CustodyPolicy* policy) { return vorn::LoadPolicy(policy); }
};

TEST_F(WinePolicy, APolicyAtTheFixedPlaceIsInForce) {
    EXPECT_STREQ(vorn::SystemPolicyPath(), PolicyPath().c_str());
    ASSERT_TRUE(CreateDirectoryA(Folder().c_str(), nullptr));
    vorn::CustodyPolicy none;
    ASSERT_EQ(Load(&none), VORN_OK) << "a folder without the file is no policy\n" << Joined(Lines());
    EXPECT_FALSE(none.set);
    WritePolicy("# the fleet's key file\r\nrequire-custody = file\r\nkey-file = C:\\keys\\fleet.key\r\n");
    vorn::CustodyPolicy policy;
    ASSERT_EQ(Load(&policy), VORN_OK) << Joined(Lines());
    char text[512];
    vorn::DescribePolicy(policy, text, sizeof text);
    // What PlimGetCustodyPolicyEx gives and quelt status shows.
    EXPECT_EQ(std::string(text), "file, key file C:\\keys\\fleet.key (" + PolicyPath() + ")");
    EXPECT_TRUE(vorn::PolicyAllows(policy, "file:C:\\keys\\fleet.key", "key store a"));
    EXPECT_FALSE(vorn::PolicyAllows(policy, "file:C:\\keys\\other.key", "key store b"));
    EXPECT_FALSE(vorn::PolicyAllows(policy, "none", "key store c"));
    EXPECT_FALSE(vorn::PolicyAllows(policy, "dpapi:", "key store d"));
}

TEST_F(WinePolicy, WhatOthersMayChangeOrCannotBeReadIsRefused) {
    using testsupport::Account;
    // Wine keeps a DACL only as a Unix mode: one that gives Everyone all is 0777, shown as Everyone writing.
    testsupport::TestDacl everyoneWrites({{true, Account::kEveryone, FILE_ALL_ACCESS}});
    ASSERT_TRUE(everyoneWrites.valid());
    struct Case {
        const char* name;
        std::string text;
        bool (*change)(PACL everyone);
        std::string refusal;
    } cases[] = {
        {"Everyone may write the file", "require-custody = any\n",
         [](PACL everyone) { return testsupport::SetDacl(PolicyPath(), everyone); },
         PolicyPath() + " refused: its DACL lets S-1-1-0 write it"},
        {"Everyone may write in the folder", "require-custody = any\n",
         [](PACL everyone) { return testsupport::SetDacl(Folder(), everyone); },
         "its folder " + Folder() + " may not be trusted (its DACL lets S-1-1-0 write in it"},
        {"a folder in the file's place", "",
         [](PACL) {
             return CreateDirectoryA(Folder().c_str(), nullptr) && CreateDirectoryA(PolicyPath().c_str(), nullptr);
         },
         PolicyPath() + " refused: it is a folder"},
        {"too long for a policy", std::string(8191, '#'), nullptr, PolicyPath() + " refused: it is too long"},
        {"a NUL byte", std::string("require-custody = any\n\0#\n", 25), nullptr,
         PolicyPath() + " refused: it holds a NUL byte"},
    };
    for (const Case& c : cases) {
        RemovePolicy();
        Lines().clear();
        if (!c.text.empty()) WritePolicy(c.text);
        if (c.change != nullptr) {
            ASSERT_TRUE(c.change(everyoneWrites.get())) << c.name;
        }
        vorn::CustodyPolicy policy;
        EXPECT_EQ(Load(&policy), VORN_E_CUSTODY_POLICY) << c.name;
        EXPECT_TRUE(Logged(Lines(), c.refusal)) << c.name << ":\n" << Joined(Lines());
    }
    RemovePolicy();
    WritePolicy(std::string(8190, '#'));
    vorn::CustodyPolicy policy;
    EXPECT_EQ(Load(&policy), VORN_OK) << "the longest policy that fits\n" << Joined(Lines());
}

// quelt.exe as a host runs it, beside the vorn.dll that trusts the Wine user.
class QueltWithPolicy : public ::testing::Test {
protected:
    void SetUp() override {
        RemovePolicy();
        root_ = quelt::test::MakeTempDirectory();
        environment_ = quelt::test::MakeEnvironment(quelt::test::IsolatedUserDirectories(root_));
    }
    void TearDown() override { RemovePolicy(); }

    quelt::test::RunResult Quelt(const std::vector<std::string>& args) {
        return quelt::test::RunProgram(quelt::test::QueltBinary(), args, "", environment_);
    }

    std::string root_;
    std::vector<std::string> environment_;
};

TEST_F(QueltWithPolicy, StatusNamesThePolicyFileInForce) {
    const std::string key = quelt::test::JoinPath(root_, "fleet.key");
    const std::string sealed = quelt::test::JoinPath(root_, "sealed");
    const std::string plain = quelt::test::JoinPath(root_, "plain");
    ASSERT_EQ(Quelt({"keyfile", key}).exitCode, 0);
    ASSERT_EQ(Quelt({"init", "--store", sealed, "--wrap", "file:" + key}).exitCode, 0);
    ASSERT_EQ(Quelt({"init", "--store", plain}).exitCode, 0);
    quelt::test::RunResult before = Quelt({"status", "--store", sealed, "--json"});
    ASSERT_EQ(before.exitCode, 0) << before.err;
    const std::string custody = nlohmann::json::parse(before.out).at("custody").get<std::string>();
    ASSERT_EQ(custody.compare(0, 5, "file:"), 0) << custody;

    WritePolicy("require-custody = file\nkey-file = " + custody.substr(5) + "\n");
    const std::string shown = "file, key file " + custody.substr(5) + " (" + PolicyPath() + ")";
    quelt::test::RunResult lines = Quelt({"status", "--store", sealed});
    EXPECT_EQ(lines.exitCode, 0) << lines.err;
    EXPECT_NE(lines.out.find("policy:       " + shown + "\n"), std::string::npos) << lines.out;
    quelt::test::RunResult json = Quelt({"status", "--store", sealed, "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out).at("custody_policy").get<std::string>(), shown);
    quelt::test::RunResult outside = Quelt({"status", "--store", plain});
    EXPECT_EQ(outside.exitCode, 3);
    EXPECT_NE(outside.err.find("status 0x101F"), std::string::npos) << outside.err;

    // Wine keeps a DACL only as a Unix mode: one that gives Everyone all is 0777, shown as Everyone writing.
    testsupport::TestDacl everyoneWrites({{true, testsupport::Account::kEveryone, FILE_ALL_ACCESS}});
    ASSERT_TRUE(testsupport::SetDacl(PolicyPath(), everyoneWrites.get()));
    quelt::test::RunResult refused = Quelt({"status", "--store", sealed});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_NE(refused.err.find("status 0x101F"), std::string::npos) << refused.err;
}

}  // namespace
