// Encryption and decryption: Base64 framing, buffer limits, statuses and log lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "interface/base64.h"
#include "system_fixture.h"

namespace quelt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Each;

// Drives QueltClientVornEncrypt and QueltClientVornDecrypt against a double of the cipher library.
// Tests set statuses and lengths through Companions() before a call and read back the recorded
// arguments and calls after it. The expected text is built separately by DoubleCipher and
// Base64Of, so the framing is not checked against itself. Output buffers start out full of '#',
// which makes a stray write show up when a call is refused. Parameterised suites walk the cipher
// length limit, the step from text length to decrypted bytes, and a decoding chain that cannot be
// made.
constexpr const char* kSource = "interface/vornoper.cpp";

// EVP_EncodeBlock also writes a terminating NUL that its result does not count, hence the + 1 here
// and the resize at the end. For 7 bytes, 4 * ((7 + 2) / 3) + 1 = 13 characters are reserved and
// 12 are kept.
std::string Base64Of(const std::vector<unsigned char>& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The double's cipher text of plain with a total length of cipherLen.
std::vector<unsigned char> DoubleCipher(const std::string& plain, std::size_t cipherLen) {
    // 0xFF is the complement of a zero byte, so whatever the loop below leaves untouched stands
    // for zeros after the text. "boundary" in a 999-byte cipher therefore still reads back as
    // "boundary".
    std::vector<unsigned char> cipher(cipherLen, 0xFF);
    // The marker is written unconditionally, so cipherLen must be at least 1.
    cipher[0] = 0xC3;
    // The second condition cuts the text when the cipher is too short for it. "secret" with length
    // 7 just fits: one marker and six inverted letters.
    for (std::size_t i = 0; i < plain.size() && i + 1 < cipherLen; ++i) {
        cipher[i + 1] = static_cast<unsigned char>(~static_cast<unsigned char>(plain[i]));
    }
    return cipher;
}

class Encryption : public SystemTest {
protected:
    // 2000 characters exceed both things the calls write: a decrypted block of 1000 and the
    // longest Base64 text, 1332 characters and its NUL. What lies behind the written part can thus
    // be checked too.
    std::vector<char> Output(char fill = '#') const { return std::vector<char>(2000, fill); }
};

TEST_F(Encryption, EncryptWritesOneLineOfBase64AndLogsTwoLines) {
    char out[QUELT_BASE64_BUFFER_SIZE];
    ASSERT_EQ(QueltClientVornEncrypt("secret", out), 0);
    EXPECT_EQ(std::string(out), Base64Of(DoubleCipher("secret", 7)));
    EXPECT_EQ(Companions().mode, 0u);
    EXPECT_EQ(Companions().algorithm, 9u);
    // The grant is the exact cipher length, marker plus six letters, and not the size of the
    // caller's buffer.
    EXPECT_EQ(Companions().grantedCipherLen, 7u);
    EXPECT_THAT(LogFileLines(), ElementsAre(LogLine(kSource, "Encode", "Encode passed, cipherLen=7"),
                                            LogLine(kSource, "Encode", "Encode ret:0")));
}

TEST_F(Encryption, RoundTripGivesTheTextInAZeroFilledBlock) {
    char base64[QUELT_BASE64_BUFFER_SIZE];
    ASSERT_EQ(QueltClientVornEncrypt("x", base64), 0);
    auto plain = Output();
    // Drops the two lines of the encryption, so that the last check sees the decryption's line
    // alone.
    ClearLog();
    ASSERT_EQ(QueltClientVornDecrypt(base64, plain.data()), 0);
    EXPECT_STREQ(plain.data(), "x");
    // Decryption writes a whole block however short the text is: 'x' at index 0, zeros up to the
    // block's end, nothing after it. A caller must therefore provide QUELT_BLOCK_SIZE characters
    // even for one letter.
    EXPECT_THAT(std::vector<char>(plain.begin() + 1, plain.begin() + QUELT_BLOCK_SIZE), Each('\0'));
    EXPECT_THAT(std::vector<char>(plain.begin() + QUELT_BLOCK_SIZE, plain.end()), Each('#'));
    EXPECT_EQ(Companions().plainBufferSize, static_cast<std::uint32_t>(QUELT_BLOCK_SIZE));
    EXPECT_THAT(LogFileLines(), ElementsAre(LogLine(kSource, "Decode", "Decode,ret:0")));
}

TEST_F(Encryption, EmptyTextIsHandedOnWithLengthZero) {
    char base64[QUELT_BASE64_BUFFER_SIZE];
    ASSERT_EQ(QueltClientVornEncrypt("", base64), 0);
    EXPECT_EQ(std::string(base64), Base64Of({0xC3}));
}

TEST_F(Encryption, FailedLengthQueryReturnsMinusOneWithOneLine) {
    Companions().lengthStatus = 77;
    auto out = Output();
    // The query's own status 77 is swallowed and becomes -1, unlike a failed encryption, whose
    // status reaches the caller unchanged.
    EXPECT_EQ(QueltClientVornEncrypt("abc", out.data()), -1);
    EXPECT_EQ(CallCount("TolqEncryptEx"), 0);
    EXPECT_THAT(out, Each('#'));
    EXPECT_THAT(LogFileLines(), ElementsAre(LogLine(kSource, "Encode", "Encode TolqGetCipherDataLenEx failed.")));
}

TEST_F(Encryption, FailedEncryptionReturnsItsStatusAndLeavesTheOutput) {
    Companions().encryptStatus = 0x2007;
    auto out = Output();
    EXPECT_EQ(QueltClientVornEncrypt("abc", out.data()), 0x2007);
    EXPECT_THAT(out, Each('#'));
    // The log prints the status in decimal: 0x2007 is 8199.
    EXPECT_THAT(LogFileLines(), ElementsAre(LogLine(kSource, "Encode", "Encode failed."),
                                            LogLine(kSource, "Encode", "Encode ret:8199")));
}

TEST_F(Encryption, NullOutputStillEncryptsAndSucceeds) {
    EXPECT_EQ(QueltClientVornEncrypt("abc", nullptr), 0);
    EXPECT_EQ(CallCount("TolqEncryptEx"), 1);
    EXPECT_THAT(LogFileLines(), ElementsAre(LogLine(kSource, "Encode", "Encode passed, cipherLen=4"),
                                            LogLine(kSource, "Encode", "Encode ret:0")));
}

// Every text that encryption hands out must decrypt: a 1000-byte cipher text
// would need 1336 characters, beyond what decryption can take back.
struct CipherBoundary {
    // The length the double reports when asked; it also writes a cipher of this length, as the
    // Base64 size checked below shows.
    std::uint32_t queried;
    bool encrypts;
};

class CipherLimit : public Encryption, public ::testing::WithParamInterface<CipherBoundary> {};

TEST_P(CipherLimit, EncryptsOnlyWhatDecrypts) {
    Companions().lengthAnswer = GetParam().queried;
    auto out = Output();
    const int32_t status = QueltClientVornEncrypt("boundary", out.data());
    // The refusal rests on the queried length alone and comes before TolqEncryptEx, so neither a
    // cipher nor a partial output exists.
    if (!GetParam().encrypts) {
        EXPECT_EQ(status, -1);
        EXPECT_EQ(CallCount("TolqEncryptEx"), 0);
        EXPECT_THAT(out, Each('#'));
        EXPECT_THAT(LogFileLines(),
                    ElementsAre(LogLine(kSource, "Encode",
                                        "Encode refused, cipherLen=" + std::to_string(GetParam().queried) +
                                            " exceeds 999 bytes"),
                                LogLine(kSource, "Encode", "Encode ret:-1")));
        return;
    }
    ASSERT_EQ(status, 0);
    const std::string base64(out.data());
    // 998 and 999 both round up to 333 groups, hence 1332 characters.
    EXPECT_EQ(base64.size(), 4 * ((GetParam().queried + 2) / 3));
    auto plain = Output();
    ASSERT_EQ(QueltClientVornDecrypt(base64.c_str(), plain.data()), 0);
    EXPECT_STREQ(plain.data(), "boundary");
    // Decryption receives whole groups of three. For 998 bytes that is 1332 / 4 * 3 = 999, one
    // more than was encrypted, and the text must survive the extra byte.
    EXPECT_EQ(Companions().decryptInput.size(), (base64.size() / 4) * 3);
}

// The largest value guards against overflow: 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a Base64
// size worked out before the limit check would come to 0 and look harmless.
INSTANTIATE_TEST_SUITE_P(Lengths, CipherLimit,
                         ::testing::Values(CipherBoundary{998, true}, CipherBoundary{999, true},
                                           CipherBoundary{1000, false}, CipherBoundary{1001, false},
                                           CipherBoundary{0xFFFFFFFFu, false}),
                         [](const auto& info) { return "cipher" + std::to_string(info.param.queried); });

TEST_F(Encryption, CipherLongerThanGrantedIsAFailure) {
    Companions().lengthAnswer = 10;
    Companions().encryptedLength = 11;  // a library that misreports what it wrote
    auto out = Output();
    // encryptStatus is left alone, so the failure has to come from comparing the 11 bytes reported
    // with the 10 granted.
    EXPECT_EQ(QueltClientVornEncrypt("abc", out.data()), -1);
    EXPECT_THAT(out, Each('#'));
}

TEST_F(Encryption, PlainTextLongerThanABlockIsRefusedUnread) {
    const std::string block(QUELT_BLOCK_SIZE, 'p');
    const std::string longer(QUELT_BLOCK_SIZE + 1, 'p');
    // Without this the double would need 1001 bytes for a full block, marker included, and the
    // cipher limit would refuse the text that is meant to pass the plain text limit.
    Companions().lengthAnswer = 999;
    EXPECT_EQ(QueltClientVornEncrypt(block.c_str(), nullptr), 0);
    Companions().calls.clear();
    ClearLog();
    EXPECT_EQ(QueltClientVornEncrypt(longer.c_str(), nullptr), -1);
    // Not even the length query has run. The log line accordingly carries the exported function's
    // name instead of "Encode".
    EXPECT_TRUE(Companions().calls.empty());
    EXPECT_THAT(LogFileLines(), ElementsAre(LogLine(kSource, "QueltClientVornEncrypt",
                                                    "QueltClientVornEncrypt refused: plain text longer than 1000 bytes")));
}

// How the cipher length handed to decryption follows from the text's length.
struct DecodeLength {
    std::size_t cipherBytes;
    std::string suffix;  // appended to the Base64 text
    std::size_t textLength;
    // Whole quadruples times three, padding not subtracted: 45 characters give 45 / 4 = 11
    // quadruples and so 33 bytes.
    std::size_t handedOn;
};

class DecodeLengths : public Encryption, public ::testing::WithParamInterface<DecodeLength> {};

TEST_P(DecodeLengths, LengthComesFromTheText) {
    const auto cipher = DoubleCipher("abc", GetParam().cipherBytes);
    const std::string text = Base64Of(cipher) + GetParam().suffix;
    // Checks the table's own arithmetic first: 31 bytes encode to 44 characters, and the suffix
    // "A" makes 45.
    ASSERT_EQ(text.size(), GetParam().textLength);
    auto plain = Output();
    EXPECT_EQ(QueltClientVornDecrypt(text.c_str(), plain.data()), 0);
    const auto& given = Companions().decryptInput;
    ASSERT_EQ(given.size(), GetParam().handedOn);
    // This form of std::equal reads as many bytes from given as cipher has, so the size assertion
    // above has to come first.
    EXPECT_TRUE(std::equal(cipher.begin(), cipher.end(), given.begin()));
    // Bytes that stand for '=' arrive as zeros: 31 cipher bytes are handed on as 33, the last two
    // zero.
    EXPECT_THAT(std::vector<unsigned char>(given.begin() + static_cast<long>(cipher.size()), given.end()), Each(0));
}

// Three rows share 44 characters, so the test name adds the cipher's length to stay unique. The
// last row is the longest text accepted: 1335 / 4 = 333 quadruples, 999 bytes.
INSTANTIATE_TEST_SUITE_P(Table, DecodeLengths,
                         ::testing::Values(DecodeLength{999, "", 1332, 999},  // the largest text
                                           DecodeLength{31, "", 44, 33},      // "=": two zero bytes more
                                           DecodeLength{32, "", 44, 33},      // "==" ... one more
                                           DecodeLength{33, "", 44, 33},      // no padding
                                           DecodeLength{31, "A", 45, 33},     // cut to whole quadruples
                                           DecodeLength{999, "Wlp", 1335, 999}),  // an unfinished quadruple
                         [](const auto& info) { return "chars" + std::to_string(info.param.textLength) + "_" +
                                                       std::to_string(info.param.cipherBytes); });

TEST_F(Encryption, FailedDecryptionReturnsItsStatusAndLeavesTheOutput) {
    Companions().decryptStatus = 0x2007;
    auto plain = Output();
    // One whole quadruple, so decoding succeeds and the status can come from the decryption.
    EXPECT_EQ(QueltClientVornDecrypt("w2Jj", plain.data()), 0x2007);
    EXPECT_THAT(plain, Each('#'));
    EXPECT_THAT(LogFileLines(), ElementsAre(LogLine(kSource, "Decode", "Decode,ret:8199")));
}

TEST_F(Encryption, LineBreakStopsTheDecoder) {
    char base64[QUELT_BASE64_BUFFER_SIZE];
    ASSERT_EQ(QueltClientVornEncrypt("abcdefghijklmnop", base64), 0);
    std::string broken(base64);
    // Seventeen cipher bytes make 24 characters. The break falls between the second and third
    // quadruple and raises the length to 25, no longer a multiple of four.
    broken.insert(8, "\n");
    auto plain = Output();
    EXPECT_EQ(QueltClientVornDecrypt(broken.c_str(), plain.data()), 0xBAD);  // the double saw no cipher text
    EXPECT_THAT(plain, Each('#'));
}

// Texts beyond the limits are refused before anything is decoded or decrypted.
TEST_F(Encryption, OverlongBase64IsRefusedWithoutTouchingTheOutput) {
    const std::string justFits = Base64Of(DoubleCipher("a", 999)) + "AAA";  // 1335 characters
    ASSERT_EQ(justFits.size(), static_cast<std::size_t>(QUELT_MAX_DECODE_CHARS));
    // The lengths are 1336, 1336, 1048576 and 1339 characters. The first two show that one
    // character over the limit is enough, whether or not the text would decode cleanly.
    const std::vector<std::string> refused = {
        Base64Of(DoubleCipher("a", 1000)),                        // 1336 characters: 1002 bytes
        Base64Of(DoubleCipher("a", 999)) + "AAAA",                // a valid text one quadruple too long
        std::string(1 << 20, 'A'),                                // far beyond
        Base64Of(std::vector<unsigned char>(1000, 0xC3)) + "AAA",  // beyond the characters' limit
    };
    for (const auto& text : refused) {
        auto plain = Output();
        // Calls and log lines pile up across iterations, so both are emptied before each text.
        Companions().calls.clear();
        ClearLog();
        EXPECT_EQ(QueltClientVornDecrypt(text.c_str(), plain.data()), -1) << text.size();
        EXPECT_EQ(CallCount("TolqDecryptEx"), 0);
        EXPECT_THAT(plain, Each('#'));
        EXPECT_THAT(LogFileLines(), ElementsAre(LogLine(kSource, "Decode", "Decode,ret:-1")));
    }
}

// A decoding chain that cannot be made is a failure, never a decryption of
// zeros: the filter's BIO_new or the decoder's source is refused. Only a text
// that is not whole quadruples takes the chain; encoding never makes one.
struct ChainFault {
    const char* name;
    bool failFilter;
    bool failSource;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const ChainFault& fault, std::ostream* os) { *os << fault.name; }

// The two makers below take no context argument, so the fault to play and the record that it
// struck have to live outside them.
bool faultHit = false;
const ChainFault* fault = nullptr;

BIO* FailingNew(const BIO_METHOD* method) {
    // The maker that is not at fault passes on to OpenSSL, so each case breaks one part of the
    // chain. fault must already point at the parameter here.
    if (!fault->failFilter) return BIO_new(method);
    faultHit = true;
    return nullptr;
}
BIO* FailingSource(const void* data, int size) {
    if (!fault->failSource) return BIO_new_mem_buf(data, size);
    faultHit = true;
    return nullptr;
}

class NoBase64Chain : public Encryption, public ::testing::WithParamInterface<ChainFault> {
protected:
    void SetUp() override {
        Encryption::SetUp();
        faultHit = false;
        fault = &GetParam();
    }
    // Runs after a failed assertion as well, so the failing makers do not stay installed for later
    // tests.
    void TearDown() override { SetBioMakers(OpenSslBioMakers()); }
};

TEST_P(NoBase64Chain, IsAFailureThatLeavesTheOutput) {
    // Four bytes encode to 8 characters; the extra "A" makes 9, which forces the text through the
    // BIO chain.
    const std::string base64 = Base64Of(DoubleCipher("abc", 4)) + "A";
    SetBioMakers({FailingNew, FailingSource});
    auto out = Output();
    EXPECT_EQ(QueltClientVornDecrypt(base64.c_str(), out.data()), -1);
    EXPECT_EQ(CallCount("TolqDecryptEx"), 0);
    EXPECT_THAT(LogFileLines(), ElementsAre(LogLine(kSource, "Decode", "Decode,ret:-1")));
    // Ties the -1 to the planned refusal and not to some earlier check of the text.
    EXPECT_TRUE(faultHit);
    EXPECT_THAT(out, Each('#'));
}

INSTANTIATE_TEST_SUITE_P(Faults, NoBase64Chain,
                         ::testing::Values(ChainFault{"DecodeFilter", true, false},
                                           ChainFault{"DecodeSource", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Encryption, NullInputsAreRefusedWithALine) {
    auto out = Output();
    EXPECT_EQ(QueltClientVornEncrypt(nullptr, out.data()), -1);
    EXPECT_EQ(QueltClientVornDecrypt(nullptr, out.data()), -1);
    EXPECT_TRUE(Companions().calls.empty());
    EXPECT_THAT(out, Each('#'));
    EXPECT_THAT(LogFileLines(),
                ElementsAre(LogLine(kSource, "QueltClientVornEncrypt", "QueltClientVornEncrypt refused: null plain text"),
                            LogLine(kSource, "QueltClientVornDecrypt", "QueltClientVornDecrypt refused: null Base64 text")));
}

TEST_F(Encryption, NullPlainOutputDecryptsButSetsEinval) {
    char base64[QUELT_BASE64_BUFFER_SIZE];
    ASSERT_EQ(QueltClientVornEncrypt("abc", base64), 0);
    // Successful calls do not reset errno, so an old value could otherwise pass for the one
    // expected here.
    errno = 0;
    // The status stays 0 because the decryption itself worked; errno is the sign that the text
    // went nowhere.
    EXPECT_EQ(QueltClientVornDecrypt(base64, nullptr), 0);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(Encryption, EveryLineAlsoGoesToStandardOutput) {
    char base64[QUELT_BASE64_BUFFER_SIZE];
    const std::string out = StdoutOf([&] { ASSERT_EQ(QueltClientVornEncrypt("abc", base64), 0); });
    // Standard output must match the log file byte for byte. Since neither the plain text nor its
    // Base64 form occurs in one, neither occurs in the other.
    EXPECT_EQ(out, ReadFile(logPath_));
    EXPECT_EQ(out.find("abc"), std::string::npos);
    EXPECT_EQ(out.find(base64), std::string::npos);
}

}  // namespace
}  // namespace quelt::test
