// tolq: the length query, round trips, and the refusal of every changed,
// cut or malformed cipher text, with the caller's buffer left untouched.
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "vorn_fixture.h"

namespace {

using Bytes_t = std::vector<unsigned char>;

class TolqTest : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        ASSERT_EQ(Init(), VORN_OK);
    }

    // Decrypts into a buffer of bufferSize bytes filled with 0xA5; the status,
    // with the buffer as it was left.
    static uint32_t DecryptInto(const Bytes_t& cipher, size_t cipherLen, uint32_t bufferSize, Bytes_t* buffer,
                                uint32_t* plainLen) {
        buffer->assign(bufferSize + 8, 0xA5);  // 8 guard bytes past the granted size
        *plainLen = bufferSize;
        return TolqDecryptEx(0, cipher.data(), static_cast<uint32_t>(cipherLen), buffer->data(), plainLen);
    }
};

TEST(TolqLength, QueryIsPureAndBounded) {
    // No vorn initialisation in this suite: the query does not need keys.
    struct Case {
        uint32_t plainLen;
        uint32_t status;
        uint32_t cipherLen;
    };
    const Case cases[] = {{0, TOLQ_OK, 39},      {1, TOLQ_OK, 40},           {960, TOLQ_OK, 999},
                          {65535, TOLQ_OK, 65574}, {65536, TOLQ_E_TOO_LONG, 0}, {0xFFFFFFFFu, TOLQ_E_TOO_LONG, 0}};
    for (const Case& c : cases) {
        uint32_t len = 0;
        EXPECT_EQ(TolqGetCipherDataLenEx(c.plainLen, &len), c.status) << c.plainLen;
        EXPECT_EQ(len, c.cipherLen) << c.plainLen;
    }
    EXPECT_EQ(TolqGetCipherDataLenEx(5, nullptr), TOLQ_E_NULL_ARGUMENT);
    EXPECT_EQ(TOLQ_OVERHEAD, 39);
}

TEST_F(TolqTest, RoundTripsAndHeaderLayout) {
    for (uint32_t n : {0u, 1u, 15u, 16u, 17u, 960u, 4096u, 65535u}) {
        Bytes_t plain(n);
        for (uint32_t i = 0; i < n; ++i) plain[i] = static_cast<unsigned char>(i * 7 + 3);
        Bytes_t cipher(n + TOLQ_OVERHEAD);
        uint32_t cipherLen = static_cast<uint32_t>(cipher.size());
        ASSERT_EQ(TolqEncryptEx(0, 9, n ? plain.data() : nullptr, n, cipher.data(), &cipherLen), TOLQ_OK) << n;
        EXPECT_EQ(cipherLen, n + TOLQ_OVERHEAD);
        const unsigned char header[] = {1, 0, 9, 1, 0, 0, 0, static_cast<unsigned char>(n & 0xFF),
                                        static_cast<unsigned char>(n >> 8), 0, 0};
        EXPECT_EQ(std::memcmp(cipher.data(), header, sizeof header), 0) << n;
        Bytes_t out;
        uint32_t outLen = 0;
        ASSERT_EQ(DecryptInto(cipher, cipher.size(), n, &out, &outLen), TOLQ_OK) << n;
        EXPECT_EQ(outLen, n);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin())) << n;
        EXPECT_EQ(Bytes_t(out.begin() + n, out.end()), Bytes_t(8, 0xA5)) << "wrote past the buffer, n=" << n;
    }
}

TEST_F(TolqTest, SameTextEncryptsDifferentlyEachTime) {
    EXPECT_NE(Encrypt("same text"), Encrypt("same text"));
}

TEST_F(TolqTest, OneOrTwoTrailingZeroBytesAreAccepted) {
    Bytes_t cipher = Encrypt("base64 rounds up");
    const size_t exact = cipher.size();
    Bytes_t out;
    uint32_t outLen;
    cipher.resize(exact + 3, 0);
    EXPECT_EQ(DecryptInto(cipher, exact + 1, 100, &out, &outLen), TOLQ_OK);
    EXPECT_EQ(DecryptInto(cipher, exact + 2, 100, &out, &outLen), TOLQ_OK);
    EXPECT_EQ(outLen, 16u);
    EXPECT_EQ(DecryptInto(cipher, exact + 3, 100, &out, &outLen), TOLQ_E_BAD_LENGTH);
    cipher[exact + 1] = 1;
    EXPECT_EQ(DecryptInto(cipher, exact + 2, 100, &out, &outLen), TOLQ_E_BAD_LENGTH);
}

TEST_F(TolqTest, EveryBitFlipIsRefusedWithTheCodeOfTheFieldItHits) {
    const Bytes_t good = Encrypt("forty bytes of plain text, more or less.");
    for (size_t byte = 0; byte < good.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes_t bad = good;
            bad[byte] ^= static_cast<unsigned char>(1 << bit);
            uint32_t expected = TOLQ_E_AUTH_FAILED;  // nonce, cipher bytes, tag
            if (byte == 0) expected = TOLQ_E_BAD_FORMAT;
            else if (byte <= 2) expected = TOLQ_E_BAD_SELECTOR;
            else if (byte <= 6) expected = TOLQ_E_UNKNOWN_KEY;
            else if (byte <= 10) expected = byte <= 8 ? TOLQ_E_BAD_LENGTH : TOLQ_E_BAD_FORMAT;
            Bytes_t out;
            uint32_t outLen = 0;
            EXPECT_EQ(DecryptInto(bad, bad.size(), 1000, &out, &outLen), expected) << byte << ":" << bit;
            EXPECT_EQ(out, Bytes_t(1008, 0xA5)) << byte << ":" << bit;
            EXPECT_EQ(outLen, 1000u);
        }
    }
}

TEST_F(TolqTest, EveryTruncationIsRefused) {
    const Bytes_t good = Encrypt("a text to cut short");
    for (size_t len = 0; len < good.size(); ++len) {
        Bytes_t out;
        uint32_t outLen = 0;
        EXPECT_EQ(DecryptInto(good, len, 1000, &out, &outLen), TOLQ_E_BAD_LENGTH) << len;
        EXPECT_EQ(out, Bytes_t(1008, 0xA5)) << len;
    }
}

// Each way a decryption is refused, with its status.
struct DecryptRefusal {
    const char* name;
    std::function<void(Bytes_t& cipher, size_t& cipherLen, uint32_t& mode, uint32_t& bufferSize)> spoil;
    uint32_t status;
};

void PrintTo(const DecryptRefusal& c, std::ostream* os) { *os << c.name; }

class TolqRefusalTest : public TolqTest, public ::testing::WithParamInterface<DecryptRefusal> {
protected:
    // Decrypts the spoilt text, with key 1 retired and key 2 active, after
    // finalise() has run; expects the status and the plain buffer untouched.
    void ExpectRefusal(const std::function<void()>& finalise, uint32_t status) {
        uint32_t id = 0;
        ASSERT_EQ(PlimRotateKeyEx(&id), VORN_OK);
        Bytes_t cipher = Encrypt("twenty bytes of text");
        size_t cipherLen = cipher.size();
        uint32_t mode = 0;
        uint32_t bufferSize = 1000;
        GetParam().spoil(cipher, cipherLen, mode, bufferSize);
        finalise();
        Bytes_t out(bufferSize + 8, 0xA5);
        uint32_t outLen = bufferSize;
        EXPECT_EQ(TolqDecryptEx(mode, cipher.data(), static_cast<uint32_t>(cipherLen), out.data(), &outLen),
                  status);
        EXPECT_EQ(out, Bytes_t(bufferSize + 8, 0xA5));
        EXPECT_EQ(outLen, bufferSize);
    }
};

TEST_P(TolqRefusalTest, IsRefusedAndLeavesThePlainBufferAlone) {
    ExpectRefusal([] {}, GetParam().status);
}

TEST_P(TolqRefusalTest, AfterFinalisationIsRefusedAsNotInitialisedBeforeTheTextIsRead) {
    // Only the mode argument is checked before the key store's state.
    const uint32_t status =
        std::string(GetParam().name) == "ModeArgument" ? TOLQ_E_BAD_SELECTOR : TOLQ_E_NOT_INITIALISED;
    ExpectRefusal([] { ASSERT_EQ(PlimFinalizeEx(), VORN_OK); }, status);
}

void Put32(Bytes_t& c, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) c[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

const DecryptRefusal kRefusals[] = {
    {"ModeArgument", [](Bytes_t&, size_t&, uint32_t& m, uint32_t&) { m = 1; }, TOLQ_E_BAD_SELECTOR},
    {"Version2", [](Bytes_t& c, size_t&, uint32_t&, uint32_t&) { c[0] = 2; }, TOLQ_E_BAD_FORMAT},
    {"Version0", [](Bytes_t& c, size_t&, uint32_t&, uint32_t&) { c[0] = 0; }, TOLQ_E_BAD_FORMAT},
    {"HeaderMode", [](Bytes_t& c, size_t&, uint32_t&, uint32_t&) { c[1] = 1; }, TOLQ_E_BAD_SELECTOR},
    {"HeaderAlgorithm", [](Bytes_t& c, size_t&, uint32_t&, uint32_t&) { c[2] = 8; }, TOLQ_E_BAD_SELECTOR},
    {"UnknownKeyId", [](Bytes_t& c, size_t&, uint32_t&, uint32_t&) { Put32(c, 3, 99); }, TOLQ_E_UNKNOWN_KEY},
    {"KeyIdZero", [](Bytes_t& c, size_t&, uint32_t&, uint32_t&) { Put32(c, 3, 0); }, TOLQ_E_UNKNOWN_KEY},
    // The retired key exists, but the text was not made with it.
    {"OtherKnownKey", [](Bytes_t& c, size_t&, uint32_t&, uint32_t&) { Put32(c, 3, 1); }, TOLQ_E_AUTH_FAILED},
    {"PlainLengthBeyondFormat", [](Bytes_t& c, size_t&, uint32_t&, uint32_t&) { Put32(c, 7, 70000); },
     TOLQ_E_BAD_FORMAT},
    // Three bytes shorter, not one: one or two bytes past the cipher text are taken for the zero bytes that
    // Base64 may add when they are zero, and the tag's last bytes are zero now and then.
    {"PlainLengthShorter", [](Bytes_t& c, size_t&, uint32_t&, uint32_t&) { Put32(c, 7, 17); }, TOLQ_E_BAD_LENGTH},
    {"NonceChanged", [](Bytes_t& c, size_t&, uint32_t&, uint32_t&) { c[11] ^= 0xFF; }, TOLQ_E_AUTH_FAILED},
    {"TagChanged", [](Bytes_t& c, size_t& n, uint32_t&, uint32_t&) { c[n - 1] ^= 0x01; }, TOLQ_E_AUTH_FAILED},
    {"ExtraByteNotZero", [](Bytes_t& c, size_t& n, uint32_t&, uint32_t&) { c.push_back(7); n++; },
     TOLQ_E_BAD_LENGTH},
    {"ThreeZeroBytesMore",
     [](Bytes_t& c, size_t& n, uint32_t&, uint32_t&) { c.resize(c.size() + 3, 0); n += 3; }, TOLQ_E_BAD_LENGTH},
    {"ShorterThanOverhead", [](Bytes_t&, size_t& n, uint32_t&, uint32_t&) { n = 38; }, TOLQ_E_BAD_LENGTH},
    {"PlainBufferOneShort", [](Bytes_t&, size_t&, uint32_t&, uint32_t& b) { b = 19; }, TOLQ_E_BUFFER_TOO_SMALL},
};

INSTANTIATE_TEST_SUITE_P(Decrypt, TolqRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<DecryptRefusal>& info) { return info.param.name; });

TEST_F(TolqTest, ExactPlainBufferIsEnough) {
    const Bytes_t cipher = Encrypt("exactly");
    Bytes_t out;
    uint32_t outLen = 0;
    ASSERT_EQ(DecryptInto(cipher, cipher.size(), 7, &out, &outLen), TOLQ_OK);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 7), "exactly");
    EXPECT_EQ(Bytes_t(out.begin() + 7, out.end()), Bytes_t(8, 0xA5));
}

TEST_F(TolqTest, EncryptionRefusals) {
    const unsigned char plain[4] = {1, 2, 3, 4};
    unsigned char cipher[64];
    struct Case {
        const char* name;
        uint32_t mode, algorithm;
        const unsigned char* plain;
        uint32_t plainLen;
        uint32_t bufferSize;
        bool nullLen;
        uint32_t status;
    };
    const Case cases[] = {
        {"mode 1", 1, 9, plain, 4, 64, false, TOLQ_E_BAD_SELECTOR},
        {"algorithm 8", 0, 8, plain, 4, 64, false, TOLQ_E_BAD_SELECTOR},
        {"buffer one short", 0, 9, plain, 4, 4 + TOLQ_OVERHEAD - 1, false, TOLQ_E_BUFFER_TOO_SMALL},
        {"too long", 0, 9, plain, 65536, 64, false, TOLQ_E_TOO_LONG},
        {"null plain", 0, 9, nullptr, 4, 64, false, TOLQ_E_NULL_ARGUMENT},
        {"null length", 0, 9, plain, 4, 64, true, TOLQ_E_NULL_ARGUMENT},
    };
    // Once the key store is closed, only the pointer and selector checks come
    // before TOLQ_E_NOT_INITIALISED.
    for (bool initialised : {true, false}) {
        if (!initialised) {
            ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
        }
        for (const Case& c : cases) {
            const bool before = c.status == TOLQ_E_NULL_ARGUMENT || c.status == TOLQ_E_BAD_SELECTOR;
            const uint32_t status = initialised || before ? c.status : TOLQ_E_NOT_INITIALISED;
            std::memset(cipher, 0x5A, sizeof cipher);
            uint32_t len = c.bufferSize;
            EXPECT_EQ(TolqEncryptEx(c.mode, c.algorithm, c.plain, c.plainLen, cipher, c.nullLen ? nullptr : &len),
                      status)
                << c.name << (initialised ? "" : ", finalised");
            EXPECT_EQ(len, c.bufferSize) << c.name;
            EXPECT_EQ(cipher[0], 0x5A) << c.name;
        }
    }
    uint32_t len = 64;
    EXPECT_EQ(TolqEncryptEx(0, 9, plain, 4, nullptr, &len), TOLQ_E_NULL_ARGUMENT);
    uint32_t plainLen = 10;
    EXPECT_EQ(TolqDecryptEx(0, nullptr, 40, cipher, &plainLen), TOLQ_E_NULL_ARGUMENT);
    EXPECT_EQ(TolqDecryptEx(0, cipher, 40, nullptr, &plainLen), TOLQ_E_NULL_ARGUMENT);
    EXPECT_EQ(TolqDecryptEx(0, cipher, 40, cipher, nullptr), TOLQ_E_NULL_ARGUMENT);
}

TEST_F(TolqTest, ThreadsEncryptAndDecryptWhileKeysRotate) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                const std::string text = "thread " + std::to_string(t) + " text " + std::to_string(i);
                if (Decrypt(Encrypt(text)) != text) failures++;
            }
        });
    }
    threads.emplace_back([&failures] {
        for (int i = 0; i < 10; ++i) {
            uint32_t id = 0;
            if (PlimRotateKeyEx(&id) != VORN_OK) failures++;
        }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Info().keyCount, 11u);
}

TEST_F(TolqTest, StatusTextsAreDistinct) {
    for (uint32_t status = TOLQ_E_NULL_ARGUMENT; status <= TOLQ_E_CRYPTO; ++status) {
        EXPECT_STRNE(TolqStatusText(status), TolqStatusText(0xFFFFu)) << status;
    }
}

}  // namespace
