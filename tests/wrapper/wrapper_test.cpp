// The C++ wrapper over the real library and companions: round trips through
// a Session, each range of statuses as an error_code, and one release per
// Session however it is moved.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "quelthavenvorn.hpp"
#include "temp_dir.h"
#include "tolq.h"
#include "vorn.h"

namespace {

using quelthavenvorn::Session;

// SetUp runs before each TEST_F and only composes the paths below; no file is opened until a test
// calls Open(). LogLinesWith() reads the debug log back, which is how the tests see what the
// library did behind the wrapper.
class Wrapper : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::MakeTempDir("wrapper");
        primary_ = dir_ + "/keys.vks";
        backup_ = dir_ + "/keys.vks.bak";
        log_ = dir_ + "/debug.log";
    }

    // The checks are EXPECT and not ASSERT because a fatal assertion needs a function that returns
    // void. After a failed open the test therefore goes on with the Session it got.
    Session Open() {
        std::error_code ec;
        Session session = Session::Open(primary_, backup_, log_, ec);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_TRUE(session.IsOpen());
        return session;
    }

    // How many lines of the log file hold the fragment.
    int LogLinesWith(const std::string& fragment) const {
        std::vector<unsigned char> bytes;
        // A log that cannot be read counts as no match, so an expected count of 0 also holds when
        // there is no log.
        if (!testsupport::ReadFileBytes(log_, &bytes)) return 0;
        const std::string text(bytes.begin(), bytes.end());
        int count = 0;
        // The search moves on by one character, so it counts occurrences: a fragment found twice
        // in one line counts twice, and "\n" counts the line ends.
        for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
        return count;
    }

    std::string dir_;
    std::string primary_;
    std::string backup_;
    std::string log_;
};

TEST_F(Wrapper, RoundTripGivesBackTheTextCutAtItsLength) {
    Session session = Open();
    std::string everyByte;
    // The bytes start at 1 because the wrapper refuses a text with a NUL in it. With the loop
    // below, the lengths tried are 0, 1, 255 and 960, the last being the longest plain text
    // accepted.
    for (int b = 1; b <= 255; ++b) everyByte += static_cast<char>(b);
    for (const std::string& text : {std::string(), std::string("x"), everyByte, std::string(960, 'z')}) {
        std::error_code ec;
        const std::string base64 = session.Encrypt(text, ec);
        ASSERT_FALSE(ec) << text.size() << " bytes: " << ec.message();
        EXPECT_FALSE(base64.empty());
        const std::string plain = session.Decrypt(base64, ec);
        ASSERT_FALSE(ec) << text.size() << " bytes: " << ec.message();
        EXPECT_EQ(plain.size(), text.size());
        EXPECT_EQ(plain, text);
        EXPECT_EQ(session.Decrypt(session.Encrypt(text)), text) << "the throwing overloads, " << text.size();
    }
}

// The wrapper knows both lengths, so a text over one is refused with words
// that name that limit, not with the library's -1 that covers every cause.
TEST_F(Wrapper, TextsBeyondTheLimitsAreRefusedByTheWrapperWithTheLimitNamed) {
    Session session = Open();
    const std::string base64 = session.Encrypt("fits");
    // Counted after the Encrypt above, so that the comparison after the loop covers the refused
    // calls alone.
    const int linesBefore = LogLinesWith("\n");
    struct Case {
        const char* what;
        bool encrypt;
        std::string text;
        int code;
        const char* named;
    };
    // Each limit is tried at its first refused length (961 for 960, 1336 for 1335) and far beyond
    // it. The last case starts with a real Base64 text, so a good beginning does not get an
    // overlong text through.
    const Case cases[] = {
        {"a plain text one byte over", true, std::string(961, 'q'), quelthavenvorn::kPlainTextTooLong,
         "the plain text is longer than 960 bytes"},
        {"a plain text over the block", true, std::string(5000, 'q'), quelthavenvorn::kPlainTextTooLong,
         "the plain text is longer than 960 bytes"},
        {"a Base64 text over its limit", false, std::string(QUELT_MAX_DECODE_CHARS + 1, 'A'),
         quelthavenvorn::kBase64TextTooLong, "the Base64 text is longer than 1335 characters"},
        {"a Base64 text far over it", false, base64 + std::string(4000, 'A'), quelthavenvorn::kBase64TextTooLong,
         "the Base64 text is longer than 1335 characters"},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        const std::string result = c.encrypt ? session.Encrypt(c.text, ec) : session.Decrypt(c.text, ec);
        EXPECT_EQ(ec, quelthavenvorn::MakeErrorCode(c.code)) << c.what << ": " << ec.message();
        EXPECT_STREQ(ec.category().name(), "quelthavenvorn");
        EXPECT_NE(ec.message().find(c.named), std::string::npos) << ec.message();
        EXPECT_NE(ec.message().find("the wrapper did not pass it on"), std::string::npos) << ec.message();
        EXPECT_TRUE(result.empty()) << c.what;
    }
    EXPECT_EQ(LogLinesWith("\n"), linesBefore) << "the library was called and logged";
    // The longest texts still reach the library and pass.
    EXPECT_EQ(session.Decrypt(session.Encrypt(std::string(QUELT_MAX_PLAIN_BYTES, 'q'))).size(),
              static_cast<std::size_t>(QUELT_MAX_PLAIN_BYTES));
    try {
        // The overload without an error_code has to throw. ADD_FAILURE is reached only if it
        // returns, and an exception of another type would fail the test as well.
        session.Encrypt(std::string(961, 'q'));
        ADD_FAILURE() << "the throwing overload returned";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), quelthavenvorn::kPlainTextTooLong);
    }
}

// Index 40 begins the group of four characters numbered 10 from zero, so it holds the top six bits
// of byte 30. Swapping A and B always changes the text but keeps its length and alphabet, so it
// still decodes and the fault is found by the authentication.
TEST_F(Wrapper, ChangedBase64TextGivesTolqsAuthenticationFailure) {
    Session session = Open();
    std::string base64 = session.Encrypt("do not change me");
    // Character 40 is in the cipher bytes past the header, which tolq reads first.
    base64[40] = base64[40] == 'A' ? 'B' : 'A';
    std::error_code ec;
    EXPECT_TRUE(session.Decrypt(base64, ec).empty());
    EXPECT_EQ(ec.value(), static_cast<int>(TOLQ_E_AUTH_FAILED));
    EXPECT_EQ(ec.message(), std::string("tolq: ") + TolqStatusText(TOLQ_E_AUTH_FAILED));
}

// The documented example's first fault: paths in a folder that is not there.
TEST_F(Wrapper, OpenInAFolderThatIsNotThereSaysSo) {
    std::error_code ec;
    Session session = Session::Open(dir_ + "/none/keys.vks", dir_ + "/none/keys.vks.bak", log_, ec);
    EXPECT_FALSE(session.IsOpen());
    EXPECT_EQ(ec.value(), static_cast<int>(VORN_E_STORE_FOLDER_MISSING));
    EXPECT_EQ(ec.message(), "vorn: the key store's folder does not exist");
}

TEST_F(Wrapper, FailedOpenGivesVornsStatusAndAClosedSession) {
    // The first Session stays open throughout, because it is what makes the second Open fail. The
    // last check shows that the failed Open did not release the library under the first Session.
    Session first = Open();
    std::error_code ec;
    Session second = Session::Open(dir_ + "/other.vks", dir_ + "/other.vks.bak", log_, ec);
    EXPECT_EQ(ec.value(), static_cast<int>(VORN_E_ALREADY_INITIALISED));
    EXPECT_EQ(ec.message(), std::string("vorn: ") + PlimStatusText(VORN_E_ALREADY_INITIALISED));
    EXPECT_FALSE(second.IsOpen());
    // The library is open at this point through the first Session, so a call passed on to it would
    // not report VORN_E_NOT_INITIALISED. The status has to come from the closed Session.
    EXPECT_EQ(second.Encrypt("x", ec).size(), 0u);
    EXPECT_EQ(ec.value(), static_cast<int>(VORN_E_NOT_INITIALISED)) << "a closed Session refuses by itself";
    EXPECT_FALSE(first.Encrypt("still open", ec).empty()) << ec.message();
}

// The wrapper takes its texts from the status lists, the companions from
// their own expansions of them: every code, and the codes of a range that no
// list holds, read as the companion's text function gives them.
TEST(WrapperMessages, EveryStatusReadsAsItsCompanionGivesIt) {
// Each list entry expands to its value and a comma, so a status added to a list is tested without
// a change here. The three codes written after each list are the ones that no list holds.
#define WRAPPER_TEST_CODE(name, value, text, meaning) value,
    const std::uint32_t vorn[] = {VORN_STATUS_LIST(WRAPPER_TEST_CODE) 0x1000u, 0x10FFu, 0x1FFFu};
    const std::uint32_t tolq[] = {TOLQ_STATUS_LIST(WRAPPER_TEST_CODE) 0x2000u, 0x20FFu, 0x2FFFu};
#undef WRAPPER_TEST_CODE
    for (std::uint32_t code : vorn) {
        EXPECT_EQ(quelthavenvorn::MakeErrorCode(static_cast<std::int32_t>(code)).message(),
                  std::string("vorn: ") + PlimStatusText(code))
            << std::hex << code;
    }
    for (std::uint32_t code : tolq) {
        EXPECT_EQ(quelthavenvorn::MakeErrorCode(static_cast<std::int32_t>(code)).message(),
                  std::string("tolq: ") + TolqStatusText(code))
            << std::hex << code;
    }
    // Codes outside both ranges are shown as signed decimals: 0x3001 is 3 * 4096 + 1 = 12289.
    EXPECT_EQ(quelthavenvorn::MakeErrorCode(0x3001).message(), "unknown status 12289");
    EXPECT_EQ(quelthavenvorn::MakeErrorCode(-4).message(), "unknown status -4") << "-2 and -3 are the wrapper's own";
}

TEST_F(Wrapper, TextWithANulByteIsRefusedRatherThanCut) {
    Session session = Open();
    std::error_code ec;
    // The length is given because a string made from the literal alone would stop at the NUL: 6
    // bytes, the NUL and 5 more make 12.
    EXPECT_TRUE(session.Encrypt(std::string("before\0after", 12), ec).empty());
    EXPECT_EQ(ec, std::errc::invalid_argument);
    const std::string base64 = session.Encrypt("whole");
    // Read as a C string this ends at the NUL and is a whole, valid Base64 text, so the library
    // alone would accept it. The refusal shows that the wrapper looks at the full length.
    EXPECT_TRUE(session.Decrypt(base64 + std::string(1, '\0') + "tail", ec).empty());
    EXPECT_EQ(ec, std::errc::invalid_argument);
}

TEST_F(Wrapper, MovedSessionIsReleasedOnceByItsLastOwner) {
    std::string base64;
    {
        Session first = Open();
        // Ownership goes once through the move constructor and once through move assignment onto a
        // closed Session. The emptied ones are then asked for their state on purpose: a moved-from
        // Session has to read as closed.
        Session second(std::move(first));
        Session third;
        third = std::move(second);
        EXPECT_FALSE(first.IsOpen());
        EXPECT_FALSE(second.IsOpen());
        ASSERT_TRUE(third.IsOpen());
        base64 = third.Encrypt("moved");
        EXPECT_EQ(third.Decrypt(base64), "moved");
    }
    // All three destructors have run by now. One closing line and no failed finalize mean that
    // only the last owner released the library.
    EXPECT_EQ(LogLinesWith("key store closed"), 1);
    EXPECT_EQ(LogLinesWith("PlimFinalizeEx failed"), 0);
    char plain[QUELT_BLOCK_SIZE];
    // Calls the library directly, past the wrapper's own check for a closed Session, so the
    // refusal shows the state of the library itself.
    EXPECT_NE(QueltClientVornDecrypt(base64.c_str(), plain), 0) << "the library was released";

    // Release reports its status, and the destructor then has nothing left to do.
    Session session = Open();
    // Starts with an error in ec, so that the check after Release proves that success clears it.
    // The second Release finds nothing open and succeeds too; the count of 2 is one close from the
    // block above and one from here.
    std::error_code ec = quelthavenvorn::MakeErrorCode(-1);
    session.Release(ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(session.IsOpen());
    session.Release(ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(LogLinesWith("key store closed"), 2);
}

}  // namespace
