// quelt keyfile and init --new-key: a key file made from the random source,
// owner-only, never over anything that is there, and usable as custody at once.
#include <string>

#include <gtest/gtest.h>

#include "quelt_fixture.h"
#include "temp_dir.h"

namespace quelt::test {
namespace {

// Drives the command line against paths under root_ and judges each run by exit code, both output
// streams and the bytes left on disk. The tests go from a key file made alone, through paths
// already taken, to init making key and store in one run. Later steps lean on earlier ones: a key
// must exist before a store can be wrapped with it, and the last test needs the store its first
// init made. The advice text here starts right after the path and ends with a newline, so a test
// puts the command and path before it and can append a further line.
const char kAdviceEnd[] =
    " made: 32 random bytes that only you may read. Keep it apart from the key store (another volume, a secrets "
    "mount), never beside it: whoever has both opens every text, and without it the store opens nowhere\n";

TEST_F(QueltTest, KeyFileMakesAnOwnerOnlyKeyThatServesAsCustody) {
    const std::string key = JoinPath(root_, "made.key");
    RunResult made = Quelt({"keyfile", key}, "", false);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(made.out, "key file:     " + key + "\n");
    EXPECT_EQ(ErrorLines(made), "quelt keyfile: key file " + key + kAdviceEnd);
    // The size is that of the raw file, so a trailing newline or a hex form of the key would fail
    // here.
    EXPECT_EQ(ReadFile(key).size(), 32u);
    EXPECT_EQ(testsupport::FileMode(key), 0600u);

    // A second file is compared with the first because size and mode alone would also pass for a
    // constant key.
    const std::string other = JoinPath(root_, "other.key");
    ASSERT_EQ(Quelt({"keyfile", other}, "", false).exitCode, 0);
    EXPECT_NE(ReadFile(other), ReadFile(key)) << "two key files with the same bytes";

    // Custody is named to init; the decrypt below gets no --wrap and must still open the text.
    ASSERT_EQ(Quelt({"init", "--wrap", "file:" + key}).exitCode, 0);
    const std::string base64 = Encrypt("under a made key");
    EXPECT_EQ(Quelt({"decrypt"}, base64).out, "under a made key\n");
}

// Nothing that is at the path is replaced, opened or changed, whatever it is.
TEST_F(QueltTest, KeyFileAndNewKeyNeverReplaceWhatIsThere) {
    const std::string key = JoinPath(root_, "kept.key");
    // These 14 bytes could not serve as a 32-byte key, so the refusal has to come from the path
    // being taken and not from what the file holds.
    WriteOwnerOnlyFile(key, "not to be lost");
    const std::string folder = JoinPath(root_, "folder");
    ASSERT_TRUE(testsupport::MakeDirectory(folder));
    for (const std::string& path : {key, folder}) {
        RunResult r = Quelt({"keyfile", path}, "", false);
        EXPECT_EQ(r.exitCode, 3) << path;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ErrorLines(r), "quelt keyfile: no key file made: something is at " + path +
                             " already, and it is left as it is\n");
    }
    EXPECT_EQ(ReadFile(key), "not to be lost");

    RunResult init = Quelt({"init", "--wrap", "file:" + key, "--new-key"});
    EXPECT_EQ(init.exitCode, 3);
    EXPECT_EQ(ErrorLines(init), "quelt init: no key file made: something is at " + key + " already, and it is left as it is\n");
    EXPECT_EQ(ReadFile(key), "not to be lost");
    // The store must be absent too: a refused key file has to stop init before it leaves a store
    // behind.
    EXPECT_FALSE(testsupport::FileExists(PrimaryPath()));
}

TEST_F(QueltTest, InitNewKeyMakesTheKeyFileAndTheStoreUnderIt) {
    const std::string key = JoinPath(root_, "new.key");
    RunResult made = Quelt({"init", "--wrap", "file:" + key, "--new-key"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(made.out, "key store:    " + PrimaryPath() + "\ncustody:      file:" + key + "\n");
    // The order of the two lines is part of the check: the key file is reported first, then the
    // store made under it.
    EXPECT_EQ(ErrorLines(made), "quelt init: key file " + key + kAdviceEnd + MadeStoreLine("init") + "\n");
    EXPECT_EQ(ReadFile(key).size(), 32u);
    const std::string base64 = Encrypt("sealed at once");
    EXPECT_EQ(Quelt({"decrypt"}, base64).out, "sealed at once\n");

    // Over a store that is there, no key is made for nothing.
    const std::string spare = JoinPath(root_, "spare.key");
    RunResult again = Quelt({"init", "--wrap", "file:" + spare, "--new-key"});
    EXPECT_EQ(again.exitCode, 3);
    EXPECT_NE(again.err.find("status 0x101A"), std::string::npos) << again.err;
    // Looking for the file afterwards matters, since the exit code alone would not show a stray
    // key left behind by the refused init.
    EXPECT_FALSE(testsupport::FileExists(spare));

    // Only a key file can be made.
    RunResult none = Quelt({"init", "--new-key"});
    // Exit code 2 marks a wrong command line, unlike the 3 given above when something is already
    // in place.
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(ErrorLines(none), "quelt init: --new-key makes a key file, so it goes with --wrap file:PATH\n");
}

}  // namespace
}  // namespace quelt::test
