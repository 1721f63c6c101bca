// Text in through standard input, only the result out on standard output.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "quelt_fixture.h"
#include "temp_dir.h"

namespace quelt::test {
namespace {

bool IsBase64Line(const std::string& s) {
    static const std::regex line("^[A-Za-z0-9+/]+={0,2}\n$");
    return std::regex_match(s, line);
}

// The first use of a store says where it was made, so that a mistyped
// --store is seen; later uses say nothing.
TEST_F(QueltTest, EncryptWritesOneBase64LineAndNothingElse) {
    for (bool first : {true, false}) {
        RunResult r = Quelt({"encrypt"}, "secret");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(IsBase64Line(r.out)) << r.out;
        EXPECT_EQ(WithoutEnding(r.err), first ? MadeStoreLine("encrypt") : "");
    }
}

// Only encrypt and init make a store; the others refuse a place without one.
TEST_F(QueltTest, CommandsThatMakeAStoreSayWhere) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"encrypt"}, {"init"}}) {
        std::remove(PrimaryPath().c_str());
        std::remove(BackupPath().c_str());
        RunResult made = Quelt(args, "text");
        ASSERT_EQ(made.exitCode, 0) << made.err;
        EXPECT_TRUE(IsOneLine(made.err)) << made.err;
        EXPECT_EQ(WithoutEnding(made.err), MadeStoreLine(args[0]));
        if (args[0] == "init") continue;
        RunResult again = Quelt(args, "text");
        EXPECT_EQ(again.err, "") << args[0];
    }
}

TEST_F(QueltTest, VerboseSendsDebugLinesToStandardErrorOnly) {
    RunResult enc = Quelt({"encrypt", "--verbose"}, "secret");
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    EXPECT_TRUE(IsBase64Line(enc.out)) << enc.out;
    EXPECT_NE(enc.err.find("func:[Encode] Encode ret:0"), std::string::npos) << enc.err;

    RunResult dec = Quelt({"decrypt", "-v"}, enc.out);
    EXPECT_EQ(dec.exitCode, 0) << dec.err;
    EXPECT_EQ(dec.out, "secret\n");
    EXPECT_NE(dec.err.find("func:[Decode] Decode,ret:0"), std::string::npos) << dec.err;
    EXPECT_EQ(dec.err.find("secret"), std::string::npos) << "the plain text leaked into the debug lines";
}

TEST_F(QueltTest, DebugLinesGoToTheLogFile) {
    std::string log = JoinPath(root_, "chosen.log");
    ASSERT_EQ(Quelt({"encrypt", "--log", log}, "secret").exitCode, 0);
    std::string content = ReadFile(log);
    EXPECT_NE(content.find("Encode ret:0"), std::string::npos) << content;
    EXPECT_EQ(content.find("secret"), std::string::npos);
}

struct NewlineCase {
    const char* name;
    const char* input;
    const char* text;  // what decryption gives back
};

void PrintTo(const NewlineCase& c, std::ostream* os) { *os << c.name; }

class TrailingNewline : public QueltTest, public ::testing::WithParamInterface<NewlineCase> {};

TEST_P(TrailingNewline, OnlyOneTrailingNewlineIsDropped) {
    std::string base64 = Encrypt(GetParam().input);
    RunResult r = Quelt({"decrypt"}, base64 + "\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string(GetParam().text) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Inputs, TrailingNewline,
                         ::testing::Values(NewlineCase{"NoNewline", "a", "a"}, NewlineCase{"OneNewline", "a\n", "a"},
                                           NewlineCase{"TwoNewlines", "a\n\n", "a\n"},
                                           NewlineCase{"CarriageReturnKept", "a\r\n", "a\r"},
                                           NewlineCase{"InnerNewline", "two\nlines", "two\nlines"},
                                           NewlineCase{"Blanks", " spaced ", " spaced "}),
                         [](const auto& info) { return std::string(info.param.name); });

// Blanks and tabs after a pasted text are dropped as its newline is.
TEST_F(QueltTest, DecryptAcceptsBase64WithOrWithoutLineEnd) {
    std::string base64 = Encrypt("secret");
    for (const std::string ending : {"", "\n", "\r\n", " ", "\t", " \t \n", "  \r\n"}) {
        RunResult r = Quelt({"decrypt"}, base64 + ending);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "secret\n");
    }
}

TEST_F(QueltTest, LongestTextThatFitsRoundTrips) {
    std::string text(960, 'x');
    text[0] = 'a';
    text[959] = 'z';
    RunResult r = Quelt({"decrypt"}, Encrypt(text));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, text + "\n");
}

// Nothing on standard input is most often an earlier command of a pipe that
// failed: it is refused, and no store is made, unless --empty asks for it.
TEST_F(QueltTest, AnEmptyTextIsRefusedUnlessAskedFor) {
    for (const std::string input : {"", "\n"}) {
        RunResult r = Quelt({"encrypt"}, input);
        EXPECT_EQ(r.exitCode, 6);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(WithoutEnding(r.err),
                  "quelt encrypt: the text is empty, so nothing was encrypted: give --empty to encrypt an empty text");
        EXPECT_FALSE(testsupport::FileExists(store_)) << "a refused text made a store";
    }
    for (const std::string input : {"", "\n"}) {
        RunResult r = Quelt({"encrypt", "--empty"}, input);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(IsBase64Line(r.out)) << r.out;
        EXPECT_EQ(Quelt({"decrypt"}, r.out).out, "\n");
    }
    // --empty only allows: a text is encrypted as it is.
    RunResult text = Quelt({"encrypt", "--empty"}, "x\n");
    EXPECT_EQ(Quelt({"decrypt"}, text.out).out, "x\n");
}

struct EncryptRefusal {
    std::string name;
    std::string input;
    std::string message;  // part of the one line on standard error
};

void PrintTo(const EncryptRefusal& c, std::ostream* os) { *os << c.name; }

class EncryptRefused : public QueltTest, public ::testing::WithParamInterface<EncryptRefusal> {};

TEST_P(EncryptRefused, ExitFiveWithOneLineAndNoOutput) {
    RunResult r = Quelt({"encrypt"}, GetParam().input);
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(IsOneLine(r.err)) << r.err;
    EXPECT_EQ(r.err.rfind("quelt encrypt: encryption failed: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, EncryptRefused,
    ::testing::Values(
        // 960 bytes and tolq's 39 fill the most a Base64 text may decode to; quelt refuses longer ones itself.
        EncryptRefusal{"OneOverTheLimit", std::string(961, 'x'), "the text is longer than 960 bytes"},
        EncryptRefusal{"FullBlock", std::string(1000, 'x') + "\n", "the text is longer than 960 bytes"},
        EncryptRefusal{"Huge", std::string(100000, 'x'), "the text is longer than 960 bytes"},
        // The library takes NUL-terminated strings; a NUL would silently cut the text.
        EncryptRefusal{"InnerNul", std::string("sec\0ret", 7), "NUL byte"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quelt::test

namespace quelt::test {
namespace {

// The files of directory whose names start with name's and are not it: what
// writing name left beside it.
std::vector<std::string> LeftBeside(const std::string& directory, const std::string& name) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string found = entry.path().filename().string();
        if (found != name && found.rfind(name, 0) == 0) names.push_back(found);
    }
    return names;
}

TEST_F(QueltTest, InAndOutFilesStandInForTheStreams) {
    ASSERT_EQ(Quelt({"init"}).exitCode, 0);
    const std::string plain = JoinPath(root_, "plain.txt");
    const std::string sealed = JoinPath(root_, "sealed.b64");
    const std::string opened = JoinPath(root_, "opened.txt");
    WriteFile(plain, "from a file\n");

    RunResult encrypted = Quelt({"encrypt", "-i", plain, "-o", sealed});
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
    EXPECT_EQ(encrypted.out, "");
    EXPECT_EQ(encrypted.err, "");
    EXPECT_TRUE(IsBase64Line(ReadFile(sealed))) << ReadFile(sealed);
    RunResult decrypted = Quelt({"decrypt", "--in", sealed, "--out", opened});
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err;
    EXPECT_EQ(decrypted.out, "");
    EXPECT_EQ(ReadFile(opened), "from a file\n");

    // "-" is the stream itself.
    RunResult dashes = Quelt({"encrypt", "-i", "-", "-o", "-"}, "piped");
    ASSERT_EQ(dashes.exitCode, 0) << dashes.err;
    EXPECT_EQ(Quelt({"decrypt", "-i", "-"}, dashes.out).out, "piped\n");

    // The result replaces its input only once every line is done, so one file serves as both.
    const std::string texts = JoinPath(root_, "texts.b64");
    WriteFile(texts, ReadFile(sealed) + dashes.out);
    RunResult moved = Quelt({"reencrypt", "-i", texts, "-o", texts});
    ASSERT_EQ(moved.exitCode, 0) << moved.err;
    const std::string lines = ReadFile(texts);
    ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    EXPECT_EQ(Quelt({"decrypt"}, lines.substr(lines.find('\n') + 1)).out, "piped\n");
    for (const char* name : {"opened.txt", "sealed.b64", "texts.b64"})
        EXPECT_EQ(LeftBeside(root_, name), std::vector<std::string>{}) << name;
}

struct FileBytesCase {
    std::string name;
    std::string bytes;  // the file that is encrypted
    bool empty;         // encrypted with --empty
};

void PrintTo(const FileBytesCase& c, std::ostream* os) { *os << c.name; }

std::string EveryByteButNul() {
    std::string bytes;
    for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
}

class FileBytes : public QueltTest, public ::testing::WithParamInterface<FileBytesCase> {};

// A file through encrypt -i and decrypt -o comes back byte for byte; on
// standard output the same text is a line, with its newline after it.
TEST_P(FileBytes, ComeBackAsTheyWere) {
    const FileBytesCase& c = GetParam();
    const std::string plain = JoinPath(root_, "plain");
    const std::string sealed = JoinPath(root_, "sealed.b64");
    const std::string opened = JoinPath(root_, "opened");
    WriteFile(plain, c.bytes);
    std::vector<std::string> encrypt = {"encrypt", "-i", plain, "-o", sealed};
    if (c.empty) encrypt.push_back("--empty");
    RunResult encrypted = Quelt(encrypt);
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
    EXPECT_TRUE(IsBase64Line(ReadFile(sealed))) << ReadFile(sealed);

    RunResult decrypted = Quelt({"decrypt", "-i", sealed, "-o", opened});
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err;
    EXPECT_EQ(decrypted.out, "");
    EXPECT_EQ(ReadFile(opened), c.bytes);
    EXPECT_EQ(Quelt({"decrypt", "-i", sealed}).out, c.bytes + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileBytes,
    ::testing::Values(FileBytesCase{"NoTrailingNewline", "a secret", false},
                      FileBytesCase{"TrailingNewline", "a secret\n", false},
                      FileBytesCase{"TwoTrailingNewlines", "a\n\n", false},
                      FileBytesCase{"CarriageReturnsAndNewlines", "line one\r\nline two\r\n", false},
                      FileBytesCase{"NewlineAlone", "\n", false},  // one byte, not an empty text
                      FileBytesCase{"Empty", "", true},
                      FileBytesCase{"Blanks", " \t padded \t ", false},
                      FileBytesCase{"LongestText", std::string(960, 'x'), false},
                      FileBytesCase{"LongestTextEndingInNewline", std::string(959, 'x') + "\n", false},
                      FileBytesCase{"EveryByteButNul", EveryByteButNul(), false}),
    [](const auto& info) { return info.param.name; });

// A file's newline counts as a byte of its text; its refusals are those of standard input.
TEST_F(QueltTest, AFileThatIsNoTextIsRefusedAsStandardInputIs) {
    const std::string plain = JoinPath(root_, "plain");
    const std::string sealed = JoinPath(root_, "sealed.b64");
    struct Case {
        const char* name;
        std::string bytes;
        int exitCode;
        std::string message;  // the line on standard error
    };
    const std::vector<Case> cases = {
        {"empty", "", 6,
         "quelt encrypt: the text is empty, so nothing was encrypted: give --empty to encrypt an empty text"},
        {"960 bytes and a newline", std::string(960, 'x') + "\n", 5,
         "quelt encrypt: encryption failed: the text is longer than 960 bytes"},
        {"a NUL", std::string("sec\0ret\n", 8), 5,
         "quelt encrypt: encryption failed: the input holds a NUL byte, which quelthavenvorn cannot carry"},
    };
    for (const Case& c : cases) {
        WriteFile(plain, c.bytes);
        RunResult r = Quelt({"encrypt", "-i", plain, "-o", sealed});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
        EXPECT_EQ(WithoutEnding(r.err), c.message) << c.name;
        EXPECT_FALSE(testsupport::FileExists(sealed)) << c.name;
    }
}

// A text from a pipe loses its one trailing newline, as before; a file of -o
// then gets the text alone, and standard output the text and a newline.
TEST_F(QueltTest, APipedTextKeepsItsLineRules) {
    const std::string opened = JoinPath(root_, "opened");
    const std::string base64 = Encrypt("piped\n");
    ASSERT_EQ(Quelt({"decrypt", "-o", opened}, base64).exitCode, 0);
    EXPECT_EQ(ReadFile(opened), "piped");
    EXPECT_EQ(Quelt({"decrypt"}, base64).out, "piped\n");
    EXPECT_EQ(Quelt({"decrypt", "-o", "-"}, base64).out, "piped\n");
}

// The result file is written whole or not at all: a refused command leaves
// the file that was there as it was, and nothing beside it.
TEST_F(QueltTest, ARefusedCommandLeavesTheOutFileAsItWas) {
    const std::string good = Encrypt("good");
    const std::string out = JoinPath(root_, "result.txt");
    const std::string input = JoinPath(root_, "input.txt");
    struct Refusal {
        std::vector<std::string> args;  // -o is added
        std::string input;              // written to the input file first
        int exitCode;
    };
    const std::vector<Refusal> refusals = {
        {{"decrypt", "-i", input}, "not base64!", 4},
        {{"reencrypt", "-i", input}, good + "\nQUJD\n", 4},  // the first line was done already
        {{"encrypt", "-i", input}, std::string(961, 'x'), 5},
        {{"status", "--store", JoinPath(root_, "typo")}, "", 3},
    };
    for (const Refusal& r : refusals) {
        WriteFile(out, "kept\n");
        WriteFile(input, r.input);
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"-o", out});
        RunResult run = Quelt(args, "", r.args[0] != "status");
        EXPECT_EQ(run.exitCode, r.exitCode) << r.args[0] << ": " << run.err;
        EXPECT_EQ(run.out, "") << r.args[0];
        EXPECT_EQ(ReadFile(out), "kept\n") << r.args[0];
        EXPECT_EQ(LeftBeside(root_, "result.txt"), std::vector<std::string>{}) << r.args[0];
    }

    // Files that cannot serve are refused before the command does anything.
    const std::vector<std::pair<std::vector<std::string>, std::string>> unusable = {
        {{"encrypt", "-i", JoinPath(root_, "missing.txt")}, "the input file " + JoinPath(root_, "missing.txt") +
                                                                 " could not be opened: "},
        {{"encrypt", "-o", JoinPath(JoinPath(root_, "missing"), "out")},
         JoinPath(JoinPath(root_, "missing"), "out") + " is not usable for the result: "},
        {{"encrypt", "-o", root_}, root_ + " is not usable for the result: "},
    };
    const std::string store = ReadFile(PrimaryPath());
    for (const auto& [args, message] : unusable) {
        RunResult run = Quelt(args, "text");
        EXPECT_EQ(run.exitCode, 1) << message;
        EXPECT_TRUE(IsOneLine(run.err)) << run.err;
        EXPECT_EQ(run.err.rfind("quelt encrypt: " + message, 0), 0u) << run.err;
    }
    EXPECT_EQ(ReadFile(PrimaryPath()), store);
}

}  // namespace
}  // namespace quelt::test

namespace quelt::test {
namespace {

constexpr std::size_t kMebibyte = 1 << 20;

// quelt's default log is moved aside to .1 once it passes 1 MiB, before the
// library opens it; a log named with --log is never moved.
TEST_F(QueltTest, TheDefaultLogIsMovedAsideOncePastOneMebibyte) {
    ASSERT_EQ(Quelt({"init"}).exitCode, 0);
    const nlohmann::json status = nlohmann::json::parse(Quelt({"status", "--json"}).out, nullptr, false);
    ASSERT_TRUE(status.is_object());
    const std::string log = status["log_file"].get<std::string>();
    const std::string aside = log + ".1";
    struct Case {
        const char* name;
        std::size_t size;  // of the log before the run
        bool olderAside;   // a .1 from before is there
        bool moved;
    };
    for (const Case& c : {Case{"at the limit", kMebibyte, false, false}, Case{"past it", kMebibyte + 1, false, true},
                          Case{"past it, an older .1 there", 3 * kMebibyte, true, true}}) {
        std::remove(aside.c_str());
        if (c.olderAside) WriteFile(aside, "older\n");
        const std::string full = "old line\n" + std::string(c.size - 9, 'x');
        WriteFile(log, full);
        RunResult r = Quelt({"status"});
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        const std::string now = ReadFile(log);
        if (c.moved) {
            EXPECT_EQ(ReadFile(aside), full) << c.name;
            EXPECT_LT(now.size(), kMebibyte) << c.name;
            EXPECT_NE(now.find("func:["), std::string::npos) << c.name << ": the new log has no lines";
        } else {
            EXPECT_EQ(now.rfind(full, 0), 0u) << c.name << ": the log was not kept";
            EXPECT_FALSE(testsupport::FileExists(aside)) << c.name;
        }
    }

    const std::string mine = JoinPath(root_, "mine.log");
    const std::string big = std::string(2 * kMebibyte, 'y');
    WriteFile(mine, big);
    ASSERT_EQ(Quelt({"status", "--log", mine}).exitCode, 0);
    EXPECT_EQ(ReadFile(mine).rfind(big, 0), 0u);
    EXPECT_FALSE(testsupport::FileExists(mine + ".1"));
}

}  // namespace
}  // namespace quelt::test
