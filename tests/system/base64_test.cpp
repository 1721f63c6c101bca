// Base64 through the block functions reads and writes what OpenSSL's base64
// filter (BIO_FLAGS_BASE64_NO_NL) does, byte for byte: the filter itself is
// the reference, on every cipher length and on texts damaged in every way the
// filter might read otherwise.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "interface/base64.h"

namespace quelt::test {
namespace {

// Room for decoded bytes in both decoders. The longest round trip has 999 bytes, one fewer than
// this, and the last test uses 1001 to go over it.
constexpr std::size_t kCapacity = 1000;

std::string FilterEncode(const std::vector<unsigned char>& data) {
    // Bytes written to the chain pass through the base64 filter into the memory BIO. The flush
    // further down brings out the last group with its padding, which a length not divisible by 3
    // leaves waiting in the filter.
    BIO* chain = BIO_push(BIO_new(BIO_f_base64()), BIO_new(BIO_s_mem()));
    BIO_set_flags(chain, BIO_FLAGS_BASE64_NO_NL);
    if (!data.empty()) BIO_write(chain, data.data(), static_cast<int>(data.size()));
    (void)BIO_flush(chain);
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(chain, &memory);
    // The text is copied out first because the memory belongs to the chain and goes with
    // BIO_free_all.
    std::string text(memory->data, memory->length);
    BIO_free_all(chain);
    return text;
}

struct Decoded {
    DecodeResult result;
    std::vector<unsigned char> buffer;  // the whole buffer, zero before decoding
};

Decoded FilterDecode(const std::string& text) {
    Decoded out{DecodeResult::kDecoded, std::vector<unsigned char>(kCapacity, 0)};
    BIO* chain = BIO_push(BIO_new(BIO_f_base64()), BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    BIO_set_flags(chain, BIO_FLAGS_BASE64_NO_NL);
    std::size_t filled = 0;
    // One BIO_read may give fewer bytes than asked for, so reading goes on until the buffer is
    // full or the filter stops. The end of the text and damaged text both end the loop here, with
    // the bytes so far kept and the result still kDecoded.
    while (filled < kCapacity) {
        const int got = BIO_read(chain, out.buffer.data() + filled, static_cast<int>(kCapacity - filled));
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    unsigned char extra;
    // A full buffer alone is not too long: 1000 bytes fit, and only a 1001st byte from the filter
    // changes the result.
    if (filled == kCapacity && BIO_read(chain, &extra, 1) > 0) out.result = DecodeResult::kTooLong;
    BIO_free_all(chain);
    return out;
}

Decoded OurDecode(const std::string& text) {
    Decoded out{DecodeResult::kDecoded, std::vector<unsigned char>(kCapacity, 0)};
    out.result = DecodeBase64(text.data(), text.size(), out.buffer.data(), kCapacity);
    return out;
}

std::vector<unsigned char> RandomBytes(std::mt19937& random, std::size_t length) {
    std::vector<unsigned char> bytes(length);
    for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
    return bytes;
}

void ExpectSameDecoding(const std::string& text) {
    const Decoded reference = FilterDecode(text);
    const Decoded ours = OurDecode(text);
    EXPECT_EQ(ours.result, reference.result) << text;
    // Comparing whole buffers, zeros included, also shows stray non-zero bytes written after the
    // decoded data.
    EXPECT_EQ(ours.buffer, reference.buffer) << text;
}

TEST(Base64, EveryCipherLengthEncodesAndDecodesAsTheFilterDoes) {
    // A fixed seed gives the same bytes in every run, so a failing length can be repeated.
    std::mt19937 random(11);
    for (std::size_t length = 0; length <= 999; ++length) {
        const auto data = RandomBytes(random, length);
        // Four characters for each group of three bytes begun, plus one for the terminator: length
        // 4 gives 4 * 2 + 1 = 9. Filling with '#' makes a terminator that was not written show up.
        std::string text(4 * ((length + 2) / 3) + 1, '#');
        const std::size_t written = EncodeBase64(data.data(), data.size(), text.data());
        ASSERT_EQ(written, text.size() - 1);
        ASSERT_EQ(text[written], '\0');
        text.resize(written);
        ASSERT_EQ(text, FilterEncode(data)) << length;
        ExpectSameDecoding(text);
    }
}

// Padding characters and blanks where the filter's pieces of 1024
// characters begin and end, characters outside the alphabet, texts cut short
// or running long, and non-zero bits under the padding.
TEST(Base64, DamagedTextsDecodeAsTheFilterDecodesThem) {
    std::mt19937 random(12);
    const std::string strange = "= \n\r\t-*.A/+";
    for (int round = 0; round < 3000; ++round) {
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 999)(random);
        std::string text = FilterEncode(RandomBytes(random, length));
        const int damage = std::uniform_int_distribution<int>(1, 3)(random);
        for (int d = 0; d < damage && !text.empty(); ++d) {
            std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
            // Strikes positions 1020 to 1027, on both sides of the 1024 border. Encoded texts come
            // in groups of four, so one longer than 1024 has at least 1028 characters and all
            // eight positions exist.
            if (round % 3 == 0 && text.size() > 1024) at = 1020 + static_cast<std::size_t>(random() % 8);
            // Strikes one of the last three characters, where the padding sits. The remaining
            // rounds keep a position drawn from the whole text.
            if (round % 3 == 1) at = text.size() - 1 - static_cast<std::size_t>(random() % std::min<std::size_t>(3, text.size()));
            if (at < text.size()) text[at] = strange[random() % strange.size()];
        }
        // Cuts off up to three characters, which can leave a broken group. The min keeps the new
        // size from going below zero on a short text.
        if (round % 7 == 0) text.resize(text.size() - std::min<std::size_t>(text.size(), random() % 4));
        // Adds a complete group after whatever end the text now has, padding included.
        if (round % 11 == 0) text += "QUJD";
        ExpectSameDecoding(text);
    }
    // In "QR==" the R stands for 17, binary 010001, whose last four bits are not part of the byte
    // and are not zero. The others put padding too early or blanks before, inside and after a
    // group.
    for (const char* text : {"", "QR==", "QUJ=", "A===", "====", "QQ=A", " QUJD", "QUJD ", "QUJD\n", "QU JD", "    QUJD"}) {
        ExpectSameDecoding(text);
    }
}

TEST(Base64, TextOfMoreBytesThanTheBufferIsTooLong) {
    std::mt19937 random(13);
    ExpectSameDecoding(FilterEncode(RandomBytes(random, kCapacity + 1)));
    // Two decoders that both accepted the text would also agree, so the expected answer is checked
    // by itself.
    EXPECT_EQ(OurDecode(FilterEncode(RandomBytes(random, kCapacity + 1))).result, DecodeResult::kTooLong);
}

}  // namespace
}  // namespace quelt::test
