// Stores as an earlier version of vorn wrote them (old_stores/): a plain one
// of format 1 and one of format 2 sealed under a key file. They open with
// every key and every text, list their keys with the retirement times they
// imply, and their first write turns them into today's format, every key kept.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "vorn_fixture.h"

namespace {

using Bytes_t = std::vector<unsigned char>;

struct OldStore {
    const char* folder;
    std::uint16_t flags;  // what today's format marks it with: 1 when sealed
};

class OldFormats : public VornTest, public ::testing::WithParamInterface<OldStore> {
protected:
    void SetUp() override {
        VornTest::SetUp();
        const std::string from = std::string(QUELT_OLD_STORES_DIR) + "/" + GetParam().folder + "/";
        for (const char* name : {"keys.vks", "keys.vks.bak", "text1", "text2", "text3", "custody.key"}) {
            Bytes_t bytes;
            if (!testsupport::ReadFileBytes(from + name, &bytes)) continue;  // a plain store has no key file
            const std::string to = dir_ + "/" + name;
            testsupport::WriteFileBytes(to, bytes);
            ASSERT_EQ(::chmod(to.c_str(), 0600), 0);
        }
        // The sealed store names its key file relative to its folder.
        char cwd[PATH_MAX];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
        ASSERT_EQ(::chdir(dir_.c_str()), 0);
    }

    void TearDown() override {
        VornTest::TearDown();
        EXPECT_EQ(::chdir(cwd_.c_str()), 0);
    }

    void ExpectEveryText() {
        for (int key = 1; key <= 3; ++key) {
            const std::string name = "text" + std::to_string(key);
            EXPECT_EQ(Decrypt(Bytes(dir_ + "/" + name)), "made under key " + std::to_string(key)) << name;
        }
    }

    std::string cwd_;
};

TEST_P(OldFormats, OpenWithEveryKeyAndAreRewrittenInTodaysFormat) {
    const Bytes_t before = Bytes(primary_);
    ASSERT_EQ(Init(), VORN_OK);
    ExpectEveryText();
    EXPECT_EQ(Bytes(primary_), before) << "opening writes nothing";

    PlimKeyInfo keys[3];
    uint32_t count = 0;
    ASSERT_EQ(PlimListKeysEx(keys, 3, &count), VORN_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(keys[0].retired, keys[1].created) << "retired as the next key was made";
    EXPECT_EQ(keys[1].retired, keys[2].created);
    EXPECT_EQ(keys[2].state, VORN_KEY_ACTIVE);

    uint32_t id = 0;
    ASSERT_EQ(PlimRotateKeyEx(&id), VORN_OK);
    EXPECT_EQ(id, 4u);
    const Bytes_t after = Bytes(primary_);
    EXPECT_EQ(after[4] | (after[5] << 8), 3) << "format version";
    EXPECT_EQ(after[6] | (after[7] << 8), GetParam().flags);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    ExpectEveryText();
    ASSERT_EQ(PlimListKeysEx(keys, 3, &count), VORN_E_BAD_ARGUMENT);
    EXPECT_EQ(count, 4u);
}

INSTANTIATE_TEST_SUITE_P(Earlier, OldFormats,
                         ::testing::Values(OldStore{"format1", 0}, OldStore{"format2", 1}),
                         [](const ::testing::TestParamInfo<OldStore>& info) {
                             return std::string(info.param.folder);
                         });

}  // namespace
