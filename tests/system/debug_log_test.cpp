// The debug log: line format, limits, where the lines go.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log/debug_log.h"
#include "platform/kept_errors.h"
#include "system_fixture.h"

namespace quelt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Contains;
using DebugLog = SystemTest;

TEST_F(DebugLog, LineIsPrefixMessageAndNewlineOnStdoutAndInTheFile) {
    // The line is expected unchanged in both places, so one string serves for stdout and for the
    // file.
    const std::string out = StdoutOf([] { WriteDebugLog("src/unit.cpp", 12, "Func", "value=%d %s", 5, "five"); });
    const std::string expected = "[src/unit.cpp] line:12 func:[Func] value=5 five\n";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(ReadFile(logPath_), expected);
    WriteDebugLog("src/unit.cpp", 13, "Func", "again");
    EXPECT_EQ(ReadFile(logPath_), expected + "[src/unit.cpp] line:13 func:[Func] again\n");  // appended
}

TEST_F(DebugLog, LongMessageIsCutAndStillEndsWithANewline) {
    const std::string message(3000, 'm');
    const std::string out = StdoutOf([&] { WriteDebugLog("f.cpp", 1, "F", "%s", message.c_str()); });
    // The line buffer also holds the terminating NUL, so the longest line has kLogLineSize - 1
    // characters, with the newline among them.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(kLogLineSize - 1));
    // Searching backwards from position 0 can match only at the start, so this checks how the line
    // begins.
    EXPECT_EQ(out.rfind("[f.cpp] line:1 func:[F] mmm", 0), 0u);
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(ReadFile(logPath_), out);

    // Here the file name alone is longer than a line: the cut falls inside the prefix, and the
    // newline must still come last.
    const std::string longPrefix(3000, 'p');
    const std::string cut = StdoutOf([&] { WriteDebugLog(longPrefix.c_str(), 1, "F", "tail"); });
    EXPECT_EQ(cut.size(), static_cast<std::size_t>(kLogLineSize - 1));
    EXPECT_EQ(cut.back(), '\n');
}

// The prefix is put together without printf: it must come out as printf
// would write it, cut at the same place, for any line number and any length.
TEST_F(DebugLog, PrefixAndCutAreThoseOfOneFormattedLine) {
    constexpr std::size_t kRoom = kLogLineSize - 2;  // before the newline and the NUL
    // A file name that makes the prefix exactly kRoom characters long. The fixed part has 19
    // characters, so the name gets kRoom - 19.
    const std::string fits(kRoom - std::string("[] line:7 func:[F] ").size(), 'f');
    struct Case {
        std::string file;
        int line;
        std::string message;
    };
    // With fits there is no room for any of the message, with one character less only the x of
    // "xy" remains, and with one more the prefix loses its closing blank. The lowest int is
    // written as a subtraction because 2147483648 does not fit a 32-bit int before the minus is
    // applied.
    const std::vector<Case> cases = {
        {"a.cpp", 0, "m"},           {"a.cpp", -1, "m"},           {"a.cpp", 2147483647, "m"},
        {"a.cpp", -2147483647 - 1, "m"}, {fits, 7, "cut away"},     {fits.substr(1), 7, "xy"},
        {fits + "g", 7, "m"},        {"a.cpp", 12, std::string(kRoom, 'm')},
    };
    for (const Case& c : cases) {
        std::vector<char> expected(kLogLineSize);
        // snprintf counts the NUL in its size, so kRoom + 1 lets kRoom characters through. With
        // the newline added below, a cut line has kLogLineSize - 1 characters.
        std::snprintf(expected.data(), kRoom + 1, "[%s] line:%d func:[%s] %s", c.file.c_str(), c.line, "F",
                      c.message.c_str());
        const std::string line = std::string(expected.data()) + "\n";
        EXPECT_EQ(StdoutOf([&] { WriteDebugLog(c.file.c_str(), c.line, "F", "%s", c.message.c_str()); }), line)
            << c.line;
    }
}

TEST_F(DebugLog, NullFileFunctionOrFormatWritesNothing) {
    // Each call has a single null argument, so each of the three checks is tried by itself.
    const std::string out = StdoutOf([] {
        WriteDebugLog(nullptr, 1, "F", "x");
        WriteDebugLog("f.cpp", 1, nullptr, "x");
        WriteDebugLog("f.cpp", 1, "F", nullptr);
    });
    EXPECT_THAT(out, IsEmpty());
    // Opening the file for appending would have created it, so its absence shows that the calls
    // ended before that step.
    EXPECT_FALSE(std::filesystem::exists(logPath_));
}

TEST_F(DebugLog, MissingFolderSkipsTheFileButNotStdout) {
    const auto missing = dir_ / "absent" / "debug.log";
    // Initialisation does not fail over a log path that cannot be opened.
    ASSERT_EQ(QueltClientVornInit("a", "b", missing.string().c_str()), 0);
    const std::string out = StdoutOf([] { WriteDebugLog("f.cpp", 3, "F", "still here"); });
    EXPECT_EQ(out, "[f.cpp] line:3 func:[F] still here\n");
    // The logger leaves the missing folder missing instead of creating it.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "absent"));
}

// A caller logs a failure before it reports it: neither the line nor the
// slot's line may change errno, or on Windows the last error, whether the file
// takes the line or cannot be opened at all.
TEST_F(DebugLog, LinesLeaveErrnoAndTheLastErrorAsTheyWere) {
    const std::string missing = (dir_ / "absent" / "debug.log").string();
    constexpr unsigned long kCallersError = 0x20000123;  // bit 29: an application's own code
    for (const std::string& path : {logPath_, missing}) {
        ASSERT_EQ(QueltClientVornInit("a", "b", path.c_str()), 0);
        for (const bool slot : {false, true}) {
            int errnoAfter = 0;
            unsigned long lastErrorBefore = 0, lastErrorAfter = 0;
            StdoutOf([&] {
                SetSystemLastError(kCallersError);
                // Read back and compared later in place of kCallersError, so the check also holds
                // on a platform where setting the value has no effect.
                lastErrorBefore = SystemLastError();
                // errno is set last, so that the two calls above cannot disturb it before the line
                // is written.
                errno = EDOM;
                if (slot) {
                    table_.writeLog(1, "vorn", "store.c", 7, "failed");
                } else {
                    WriteDebugLog("f.cpp", 1, "F", "failed");
                }
                // Both values are taken right after the call, inside the lambda, because ending
                // the capture and running the checks may change them.
                errnoAfter = errno;
                lastErrorAfter = SystemLastError();
            });
            EXPECT_EQ(errnoAfter, EDOM) << path << (slot ? " (slot)" : "");
            EXPECT_EQ(lastErrorAfter, lastErrorBefore) << path << (slot ? " (slot)" : "");
        }
    }
    // Makes sure the run with the usable path really wrote its line, so that the checks above
    // covered a successful write as well as a failed open.
    EXPECT_THAT(SplitLines(ReadFile(logPath_)), Contains("[f.cpp] line:1 func:[F] failed"));
}

// The POSIX cases, FIFOs and other users' files among them, are in log_file_posix_test.cpp.
TEST_F(DebugLog, FolderOrLinkAtThePathIsNotWrittenAndOneNoticeSaysSo) {
    // A folder now has the log file's name, so the path exists but cannot take lines.
    std::filesystem::create_directory(logPath_);
    const auto target = dir_ / "target";
    std::ofstream(target) << "untouched";
    const std::string linked = (dir_ / "linked.log").string();
    std::error_code noLink;  // making links may need a right that the user lacks
    std::filesystem::create_symlink(target, linked, noLink);

    ::testing::internal::CaptureStderr();
    const std::string out = StdoutOf([&] {
        // Two lines meet the folder and, where links can be made, a third meets the link. That is
        // up to three refusals for the single notice expected below.
        WriteDebugLog("f.cpp", 1, "F", "one");
        WriteDebugLog("f.cpp", 2, "F", "two");
        if (!noLink) {
            QueltClientVornInit("a", "b", linked.c_str());
            WriteDebugLog("f.cpp", 3, "F", "three");
        }
    });
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_THAT(SplitLines(out), Contains("[f.cpp] line:2 func:[F] two"));
    if (!noLink) {
        EXPECT_THAT(SplitLines(out), Contains("[f.cpp] line:3 func:[F] three"));
    }
    // Still an empty folder: it was neither replaced by a file nor given one inside.
    EXPECT_TRUE(std::filesystem::is_empty(logPath_));
    EXPECT_EQ(ReadFile(target), "untouched");
    ASSERT_THAT(SplitLines(err), ::testing::SizeIs(1)) << err;  // once per process, not once per line
    // The notice names the folder's path, since that was the first one refused.
    EXPECT_THAT(err, ::testing::HasSubstr("log file " + logPath_ + " not used (not a regular file)"));
}

TEST_F(DebugLog, NullLogPathReturnsToTheDefaultFile) {
    const auto previous = std::filesystem::current_path();
    // Relative to the working folder on POSIX systems; on Windows a drive path
    // that other test programs may be writing to at the same time.
    std::filesystem::current_path(dir_);
    // The folder must exist beforehand, because a missing one makes the logger skip the file.
    std::filesystem::create_directories("C:/vorn/log");
    ASSERT_EQ(QueltClientVornInit("default-a", "default-b", nullptr), 0);
    // The temp folder's name goes into the message so that this run's line can be told from lines
    // of other programs in a shared file. For the same reason the checks below use Contains and
    // not an exact list.
    WriteDebugLog("f.cpp", 4, "F", "to the default from %s", dir_.filename().string().c_str());
    const std::string lines = ReadFile("C:/vorn/log/debug.log");
    // Goes back to the test's own file before the working folder changes again.
    ASSERT_EQ(QueltClientVornInit("a", "b", logPath_.c_str()), 0);
    std::filesystem::current_path(previous);
    EXPECT_THAT(SplitLines(lines), Contains(LogLine("interface/vornoper.cpp", "QueltClientVornInit",
                                                    "keyStorePath=default-a, keyStoreBackPath=default-b")));
    EXPECT_THAT(SplitLines(lines), Contains("[f.cpp] line:4 func:[F] to the default from " + dir_.filename().string()));
    // Exactly one line, from the initialisation that switched back, so the lines written in
    // between did not also reach this file.
    EXPECT_THAT(LogFileLines(), ElementsAre(LogLine("interface/vornoper.cpp", "QueltClientVornInit",
                                                    "keyStorePath=a, keyStoreBackPath=b")));
}

TEST_F(DebugLog, HostMayFreeItsLogPathOnceInitialisationReturns) {
    auto hostPath = std::make_unique<std::string>((dir_ / "host.log").string());
    // A separate copy of the path, for reading the file after the host's string is gone.
    const std::string kept = *hostPath;
    ASSERT_EQ(QueltClientVornInit("a", "b", hostPath->c_str()), 0);
    // The characters are overwritten before they are freed. A logger that had kept the pointer
    // would then see a different path, and could not pass by finding the old bytes still in
    // memory.
    std::fill(hostPath->begin(), hostPath->end(), 'X');
    hostPath.reset();
    WriteDebugLog("f.cpp", 5, "F", "after free");
    // The initialisation also logs a line to this file, so the one of interest is the last.
    EXPECT_THAT(SplitLines(ReadFile(kept)).back(), "[f.cpp] line:5 func:[F] after free");
}

TEST_F(DebugLog, WriteLogSlotWrapsTheLibrarysLine) {
    table_.writeLog(3, "vorn", "store.c", 42, "key ring loaded");
    // Null strings must come out as the text (null), and not be passed on to a %s.
    table_.writeLog(1, nullptr, nullptr, 0, nullptr);
    EXPECT_THAT(LogFileLines(),
                ElementsAre(LogLine("log/debug_log.cpp", "writeLog",
                                    "[level:3 module:vorn file:store.c line:42] key ring loaded"),
                            LogLine("log/debug_log.cpp", "writeLog", "[level:1 module:(null) file:(null) line:0] (null)")));
}

TEST_F(DebugLog, LinesStayWholeWhileThePathChanges) {
    const std::string other = (dir_ / "other.log").string();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([] {
            for (int i = 0; i < 200; ++i) WriteDebugLog("f.cpp", i, "F", "line %d", i);
        });
    }
    // Even rounds choose other and odd ones logPath_, so the path switches 200 times while four
    // threads write 200 lines each. Each initialisation logs a line of its own as well.
    for (int i = 0; i < 200; ++i) {
        QueltClientVornInit("a", "b", (i % 2 == 0 ? other : logPath_).c_str());
    }
    // All writers must have ended before the files are read, or a line might still be on its way.
    for (auto& writer : writers) writer.join();
    for (const auto& file : {logPath_, other}) {
        for (const auto& line : SplitLines(ReadFile(file))) {
            // The file part allows slashes and underscores so that the lines from the
            // initialisation also match. A line that begins in the middle of another's prefix does
            // not. How many lines each file holds depends on timing and is not checked.
            EXPECT_THAT(line, FullyMatches("\\[[a-z/_.]+\\] line:[0-9]+ func:\\[[A-Za-z]+\\] .*"));
        }
    }
}

}  // namespace
}  // namespace quelt::test
