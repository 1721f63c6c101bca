// File rights on POSIX systems: key-store files are their owner's alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "system_fixture.h"

namespace quelt::test {
namespace {

// Opens key-store paths through the registered table on a real POSIX file system and checks
// rights, readability and the path limit. RightsAfterWrite serves both rights tests: it opens with
// mode 1, closes, and then reads the mode bits, so they are the ones the library leaves behind.
class FileRights : public SystemTest {
protected:
    // The rights a key-store file has once the library has (re)written it.
    mode_t RightsAfterWrite(const std::string& path) const {
        void* stream = table_.openStream(path.c_str(), 1);
        EXPECT_NE(stream, nullptr);
        if (stream != nullptr) {
            EXPECT_EQ(table_.closeStream(stream), 0);
        }
        struct stat info;
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return info.st_mode & 0777;
    }
};

TEST_F(FileRights, CreatedKeyStoreFilesAreOwnerOnlyWhateverTheUmask) {
    // A umask of 0 removes no bits at creation, so 0600 has to come from the library. The umask
    // belongs to the whole process and is put back before the check.
    const mode_t previous = ::umask(0);
    const mode_t rights = RightsAfterWrite((dir_ / "store").string());
    ::umask(previous);
    EXPECT_EQ(rights, 0600u);
}

TEST_F(FileRights, FileThatCannotBeOpenedForReadingIsNotReadable) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string path = (dir_ / "locked").string();
    std::ofstream(path) << "x";
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    EXPECT_EQ(table_.fileIsReadable(path.c_str()), 0);
}

TEST_F(FileRights, RewrittenKeyStoreFileLosesWiderRights) {
    const std::string path = (dir_ / "copied-store").string();
    std::ofstream(path) << "keys copied with the default rights";
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(RightsAfterWrite(path), 0600u);
}

TEST_F(FileRights, OverlongPathIsRefusedWithItsReason) {
    const std::string path(600, 'p');
    errno = 0;
    // 600 characters exceed the limit for opening an existing file.
    EXPECT_EQ(table_.openStream(path.c_str(), 0), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

}  // namespace
}  // namespace quelt::test
