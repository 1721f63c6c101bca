// The file slots of the registered table, on real files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "system_fixture.h"

namespace quelt::test {
namespace {

// Exercises the table's file slots on real files in the test folder, from opening through reading,
// writing and seeking to deletion. Mode 1 creates or truncates, while the other modes tried need
// an existing file. Reads and writes report one whole item or none, not a byte count. Streams are
// opaque pointers that go back to closeStream, and each slot that takes one also has to cope with
// null.
class FileCallbacks : public SystemTest {
protected:
    // A path of exactly length characters inside the test folder, through
    // folders short enough for any file system.
    std::string PathOfLength(std::size_t length) const {
        std::filesystem::path folder = dir_;
        // Adds a folder while more than 10 characters would still remain for the file name. From a
        // 40-character dir_ and length 512, the folder grows to 141, 242, 343 and 444, leaving 512
        // - 445 = 67 for the name.
        while (folder.string().size() + 1 + 100 + 1 + 10 < length) {
            folder /= std::string(100, 'd');
        }
        std::filesystem::create_directories(folder);
        // Appending an empty component adds the trailing separator, which counts towards the
        // length.
        std::string path = (folder / "").string();
        if (path.size() + 1 > length) ADD_FAILURE() << "test folder path too long";
        path.append(length - path.size(), 'f');
        return path;
    }

    void WriteFile(const std::string& path, const std::string& content) const {
        std::ofstream(path, std::ios::binary) << content;
    }
};

TEST_F(FileCallbacks, PathLimitIs512ExceptWhenCreating) {
    const std::string at = PathOfLength(512);
    const std::string over = PathOfLength(513);
    WriteFile(at, "x");
    // Both files exist, so a different answer for them can stem from the length alone.
    WriteFile(over, "x");
    EXPECT_EQ(table_.fileIsReadable(at.c_str()), 1);
    EXPECT_EQ(table_.fileIsReadable(over.c_str()), 0);
    void* stream = table_.openStream(at.c_str(), 0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(table_.closeStream(stream), 0);
    EXPECT_EQ(table_.openStream(over.c_str(), 0), nullptr);
    // Creating is exempt from the limit: the path just refused with mode 0 opens with mode 1.
    stream = table_.openStream(over.c_str(), 1);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(table_.closeStream(stream), 0);
}

TEST_F(FileCallbacks, CreateTruncatesAndOtherModesNeedAnExistingFile) {
    const std::string path = (dir_ / "store").string();
    for (const int mode : {0, 2, -1}) EXPECT_EQ(table_.openStream(path.c_str(), mode), nullptr) << mode;
    WriteFile(path, "old content");
    void* stream = table_.openStream(path.c_str(), 1);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(table_.closeStream(stream), 0);
    // Size 0 shows that mode 1 dropped "old content"; mode 2 then opens the emptied file.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    stream = table_.openStream(path.c_str(), 2);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(table_.closeStream(stream), 0);
    EXPECT_EQ(table_.openStream(nullptr, 1), nullptr);
}

TEST_F(FileCallbacks, StreamRoundTripThroughEverySlot) {
    const std::string path = (dir_ / "store").string();
    void* stream = table_.openStream(path.c_str(), 1);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(table_.writeStream("key-ring", 8, stream), 1u);
    EXPECT_EQ(table_.flushStream(stream), 0);
    EXPECT_EQ(table_.streamPosition(stream), 8);
    // C streams require a flush or a reposition between writing and reading, so the read below
    // depends on this step.
    EXPECT_EQ(table_.seekStream(stream, 4, SEEK_SET), 0);
    char part[4] = {};
    EXPECT_EQ(table_.readStream(part, 4, stream), 1u);
    EXPECT_EQ(std::string(part, 4), "ring");
    EXPECT_EQ(table_.streamError(stream), 0);
    EXPECT_EQ(table_.closeStream(stream), 0);
    EXPECT_EQ(ReadFile(path), "key-ring");
    EXPECT_EQ(table_.deleteFile(path.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_NE(table_.deleteFile(path.c_str()), 0);
}

TEST_F(FileCallbacks, ReadIsAllOrNothingAndEndOfFileShowsInStreamAtEnd) {
    const std::string path = (dir_ / "six").string();
    WriteFile(path, "123456");
    void* stream = table_.openStream(path.c_str(), 0);
    ASSERT_NE(stream, nullptr);
    const std::int32_t five = 5;
    char buffer[10];
    EXPECT_EQ(table_.readStream(buffer, 0, stream), 0u);
    // Before the end, streamAtEnd returns the value behind its second argument; at the end it
    // returns -1. A read of zero bytes does not count as reaching the end.
    EXPECT_EQ(table_.streamAtEnd(stream, &five), 5);
    // Ten bytes are wanted and six exist, so the result is 0, although the stream has moved to its
    // end.
    EXPECT_EQ(table_.readStream(buffer, 10, stream), 0u);
    EXPECT_EQ(table_.streamAtEnd(stream, &five), -1);
    EXPECT_EQ(five, 5);
    // Seeking clears the end-of-file state, and a read of exactly six bytes then counts as one
    // item.
    EXPECT_EQ(table_.seekStream(stream, 0, SEEK_SET), 0);
    EXPECT_EQ(table_.readStream(buffer, 6, stream), 1u);
    EXPECT_EQ(table_.closeStream(stream), 0);
}

TEST_F(FileCallbacks, MissingFileIsNotReadable) {
    EXPECT_EQ(table_.fileIsReadable((dir_ / "absent").string().c_str()), 0);
    EXPECT_EQ(table_.fileIsReadable(nullptr), 0);
}

TEST_F(FileCallbacks, NullStreamsDoNothing) {
    char buffer[4];
    const std::int32_t value = 5;
    EXPECT_NE(table_.closeStream(nullptr), 0);
    EXPECT_EQ(table_.readStream(buffer, 4, nullptr), 0u);
    EXPECT_EQ(table_.writeStream(buffer, 4, nullptr), 0u);
    EXPECT_NE(table_.flushStream(nullptr), 0);
    EXPECT_EQ(table_.streamPosition(nullptr), -1);
    EXPECT_NE(table_.seekStream(nullptr, 0, SEEK_SET), 0);
    // A null stream counts as ended, so the 5 is not returned.
    EXPECT_EQ(table_.streamAtEnd(nullptr, &value), -1);
    EXPECT_NE(table_.streamError(nullptr), 0);
    EXPECT_NE(table_.deleteFile(nullptr), 0);
}

}  // namespace
}  // namespace quelt::test
