// Each way a key file fails its store, with the exact line quelt prints: its
// own status and text, and the key file's path, both when init makes a store
// under it and when a store made under it is opened. Every line names the
// file, without -v and without the log.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "key_file_spoils.h"
#include "quelt_fixture.h"
#include "temp_dir.h"

namespace quelt::test {
namespace {

std::vector<KeyFileSpoil> Spoils() {
    std::vector<KeyFileSpoil> spoils = {
        {"missing", [](const std::string& key) { std::remove(key.c_str()); },
         "status 0x1017: the custody key is missing"},
        {"short", [](const std::string& key) { std::remove(key.c_str()); WriteOwnerOnlyFile(key, std::string(31, 'k')); },
         "status 0x1030: the custody key file does not hold exactly 32 bytes"},
        {"long", [](const std::string& key) { std::remove(key.c_str()); WriteOwnerOnlyFile(key, std::string(33, 'k')); },
         "status 0x1030: the custody key file does not hold exactly 32 bytes"},
        {"another key", [](const std::string& key) { std::remove(key.c_str()); WriteOwnerOnlyFile(key, std::string(32, 'o')); },
         "status 0x1019: the custody refused to unwrap the ring key"},
    };
    for (KeyFileSpoil& spoil : PlatformKeyFileSpoils()) spoils.push_back(spoil);
    return spoils;
}

TEST_F(QueltTest, EachKeyFileFaultHasItsOwnLineNamingTheFile) {
    for (const KeyFileSpoil& c : Spoils()) {
        SCOPED_TRACE(c.name);
        const std::string folder = JoinPath(root_, std::string("case-") + c.name);
        ASSERT_TRUE(testsupport::MakeDirectory(folder));
        const std::string key = JoinPath(folder, "custody.key");
        const std::string made = JoinPath(folder, "made");
        WriteOwnerOnlyFile(key, std::string(32, 'k'));
        ASSERT_EQ(Quelt({"init", "--store", made, "--wrap", "file:" + key}, "", false).exitCode, 0);
        c.spoil(key);

        RunResult opened = Quelt({"status", "--store", made}, "", false);
        EXPECT_EQ(opened.exitCode, 3);
        EXPECT_EQ(ErrorLines(opened), "quelt status: key store " + JoinPath(made, "keystore.qvk") + " could not be opened: " +
                                  c.status + " (key file " + key + ")\n");

        // "another key" is a sound key file of its own: a new store is made under it.
        if (std::string(c.name) == "another key") continue;
        const std::string fresh = JoinPath(folder, "fresh");
        RunResult init = Quelt({"init", "--store", fresh, "--wrap", "file:" + key}, "", false);
        EXPECT_EQ(init.exitCode, 3);
        EXPECT_EQ(ErrorLines(init), "quelt init: key store " + JoinPath(fresh, "keystore.qvk") + " could not be made: " +
                                c.status + " (key file " + key + ")\n");
        EXPECT_FALSE(testsupport::FileExists(JoinPath(fresh, "keystore.qvk")));
    }
}

}  // namespace
}  // namespace quelt::test
