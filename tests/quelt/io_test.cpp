// Text in through standard input, only the result out on standard output.
#include <ostream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "quelt_fixture.h"

namespace quelt::test {
namespace {

bool IsBase64Line(const std::string& s) {
    static const std::regex line("^[A-Za-z0-9+/]+={0,2}\n$");
    return std::regex_match(s, line);
}

TEST_F(QueltTest, EncryptWritesOneBase64LineAndNothingElse) {
    RunResult r = Quelt({"encrypt"}, "secret");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(IsBase64Line(r.out)) << r.out;
    EXPECT_EQ(r.err, "");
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

TEST_F(QueltTest, DecryptAcceptsBase64WithOrWithoutLineEnd) {
    std::string base64 = Encrypt("secret");
    for (const std::string ending : {"", "\n", "\r\n"}) {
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
