// What only Windows has: the store and the log under %LOCALAPPDATA%, and
// owner-only access rights on the directories that quelt makes.
#include <string>

#include <gtest/gtest.h>

#include "quelt_fixture.h"
#include "temp_dir.h"

namespace quelt::test {
namespace {

TEST_F(QueltTest, DefaultPlacesAreInLocalAppData) {
    const std::string app = JoinPath(JoinPath(root_, "appdata"), "quelthaven");
    RunResult r = Quelt({"status"}, "", false);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(testsupport::FileExists(JoinPath(app, "keystore.qvk")));
    EXPECT_TRUE(testsupport::FileExists(JoinPath(app, "keystore.qvk.bak")));
    EXPECT_NE(ReadFile(JoinPath(app, "quelt.log")).find("keyStorePath="), std::string::npos);
    EXPECT_NE(r.out.find(JoinPath(app, "keystore.qvk") + "\n"), std::string::npos) << r.out;
}

TEST_F(QueltTest, MissingStoreDirectoryIsCreatedOwnerOnly) {
    const std::string deep = JoinPath(JoinPath(JoinPath(root_, "not"), "yet"), "there");
    RunResult r = RunProgram(QueltBinary(), {"encrypt", "--store", deep}, "secret", Environment());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The made-up mode of the test support: 0600 when no other account may read or write.
    EXPECT_EQ(testsupport::FileMode(JoinPath(root_, "not")), 0600u);
    EXPECT_EQ(testsupport::FileMode(deep), 0600u);
    EXPECT_EQ(testsupport::FileMode(JoinPath(deep, "keystore.qvk")), 0600u);
}

}  // namespace
}  // namespace quelt::test
