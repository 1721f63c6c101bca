// tolq's AES-256-GCM against a second implementation, byte for byte: a GCM
// that is wrong but agrees with itself passes every round trip, not this.
// The second one is libsodium's, which needs AES-NI; without it, Python's
// cryptography package takes its place, so the check never skips.
// QUELT_GCM_REFERENCE=python picks Python anyway; QUELT_GCM_SEED=<n> repeats
// a run's random cases.
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gcm.h"
#include "key_gcm.h"
#include "vorn_fixture.h"

namespace {

using Octets = std::vector<unsigned char>;

// data is the plain text to seal, or the cipher text and tag to open.
struct Case {
    Octets key;
    Octets nonce;
    Octets aad;
    Octets data;
};

std::string Hex(const Octets& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) hex.append({digits[b >> 4], digits[b & 15]});
    return hex;
}

Octets FromHex(const std::string& hex) {
    Octets bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The second implementation. Seal gives the cipher text followed by the tag;
// Open gives the plain text, or nothing when the tag is refused.
class Reference {
public:
    virtual ~Reference() = default;
    virtual const char* Name() const = 0;
    virtual std::vector<Octets> Seal(const std::vector<Case>& cases) = 0;
    virtual std::vector<std::optional<Octets>> Open(const std::vector<Case>& cases) = 0;
};

class Sodium : public Reference {
public:
    const char* Name() const override { return "libsodium"; }

    std::vector<Octets> Seal(const std::vector<Case>& cases) override {
        std::vector<Octets> sealed;
        for (const Case& c : cases) {
            Octets out(c.data.size() + crypto_aead_aes256gcm_ABYTES);
            unsigned long long tagLen = 0;
            EXPECT_EQ(crypto_aead_aes256gcm_encrypt_detached(out.data(), out.data() + c.data.size(), &tagLen,
                                                             c.data.data(), c.data.size(), c.aad.data(),
                                                             c.aad.size(), nullptr, c.nonce.data(), c.key.data()),
                      0);
            sealed.push_back(out);
        }
        return sealed;
    }

    std::vector<std::optional<Octets>> Open(const std::vector<Case>& cases) override {
        std::vector<std::optional<Octets>> opened;
        for (const Case& c : cases) {
            const std::size_t len = c.data.size() - crypto_aead_aes256gcm_ABYTES;
            Octets plain(len);
            const int status = crypto_aead_aes256gcm_decrypt_detached(plain.data(), nullptr, c.data.data(), len,
                                                                      c.data.data() + len, c.aad.data(),
                                                                      c.aad.size(), c.nonce.data(), c.key.data());
            opened.push_back(status == 0 ? std::optional<Octets>(plain) : std::nullopt);
        }
        return opened;
    }
};

// Debian's python3 with its cryptography package, one process per batch.
class Python : public Reference {
public:
    const char* Name() const override { return "Python cryptography"; }

    std::vector<Octets> Seal(const std::vector<Case>& cases) override {
        std::vector<Octets> sealed;
        for (const std::string& line : Run("seal", cases)) sealed.push_back(FromHex(line));
        return sealed;
    }

    std::vector<std::optional<Octets>> Open(const std::vector<Case>& cases) override {
        std::vector<std::optional<Octets>> opened;
        for (const std::string& line : Run("open", cases)) {
            opened.push_back(line == "refused" ? std::nullopt : std::optional<Octets>(FromHex(line)));
        }
        return opened;
    }

private:
    // One answer line per case; an empty list when the script failed.
    static std::vector<std::string> Run(const std::string& op, const std::vector<Case>& cases) {
        const std::string input = testsupport::MakeTempDir("gcm") + "/cases";
        {
            std::ofstream out(input);
            for (const Case& c : cases) {
                out << op << ' ' << Hex(c.key) << ' ' << Hex(c.nonce) << ' ' << Hex(c.aad) << ' ' << Hex(c.data)
                    << '\n';
            }
        }
        // Debian's own interpreter, which has the package, whatever python3 comes first on PATH.
        const std::string command = "/usr/bin/python3 '" QUELT_GCM_REFERENCE_SCRIPT "' < '" + input + "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::vector<std::string> lines;
        if (pipe == nullptr) {
            ADD_FAILURE() << "cannot run " << command;
            return lines;
        }
        std::string line;
        for (int ch; (ch = std::fgetc(pipe)) != EOF;) {
            if (ch != '\n') {
                line += static_cast<char>(ch);
            } else {
                lines.push_back(line);
                line.clear();
            }
        }
        EXPECT_EQ(::pclose(pipe), 0) << command;
        EXPECT_EQ(lines.size(), cases.size()) << command;
        if (lines.size() != cases.size()) lines.clear();
        return lines;
    }
};

std::unique_ptr<Reference> ChooseReference() {
    const char* forced = std::getenv("QUELT_GCM_REFERENCE");
    const bool python = forced != nullptr && std::string(forced) == "python";
    if (!python && sodium_init() >= 0 && crypto_aead_aes256gcm_is_available() == 1) {
        return std::make_unique<Sodium>();
    }
    return std::make_unique<Python>();
}

Reference& Second() {
    static const std::unique_ptr<Reference> reference = ChooseReference();
    return *reference;
}

// tolq's cipher text followed by its tag, or nothing when GcmSeal fails.
std::optional<Octets> TolqSeal(const Case& c) {
    Octets out(c.data.size() + tolq::kTagBytes);
    const uint32_t status = tolq::GcmSeal(c.key.data(), c.nonce.data(), c.aad.data(), c.aad.size(), c.data.data(),
                                          c.data.size(), out.data(), out.data() + c.data.size());
    EXPECT_EQ(status, TOLQ_OK);
    return status == TOLQ_OK ? std::optional<Octets>(out) : std::nullopt;
}

// The plain text tolq gets from a cipher text and tag, or nothing when refused.
std::optional<Octets> TolqOpen(const Case& c, const Octets& sealed) {
    if (sealed.size() < tolq::kTagBytes) return std::nullopt;
    const std::size_t len = sealed.size() - tolq::kTagBytes;
    Octets plain(len);
    const uint32_t status = tolq::GcmOpen(c.key.data(), c.nonce.data(), c.aad.data(), c.aad.size(), sealed.data(),
                                          len, sealed.data() + len, plain.data());
    return status == TOLQ_OK ? std::optional<Octets>(plain) : std::nullopt;
}

TEST(GcmCrossCheck, KnownAnswersFromTheGcmPaper) {
    // Test cases 13 (all zero, nothing to seal) and 16 (header and a text
    // that ends inside a block) of McGrew and Viega's GCM paper.
    struct Known {
        const char* key;
        const char* nonce;
        const char* aad;
        const char* plain;
        const char* sealed;
    };
    const Known known[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0"
         "de657ba637b39",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e63"
         "93ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
    };
    std::vector<Case> cases;
    for (const Known& k : known) cases.push_back({FromHex(k.key), FromHex(k.nonce), FromHex(k.aad), FromHex(k.plain)});
    const std::vector<Octets> second = Second().Seal(cases);
    ASSERT_EQ(second.size(), cases.size()) << Second().Name();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(Hex(TolqSeal(cases[i]).value_or(Octets())), known[i].sealed) << "tolq, case " << i;
        EXPECT_EQ(Hex(second[i]), known[i].sealed) << Second().Name() << ", case " << i;
    }
}

using SealWay = std::function<std::optional<Octets>(std::size_t, const Case&)>;
using OpenWay = std::function<std::optional<Octets>(std::size_t, const Case&, const Octets&)>;

// Random cases sealed by one of tolq's ways and by the second
// implementation, byte for byte, and each one's output opened by the other.
void CheckRandomCases(Reference& second, const SealWay& seal, const OpenWay& open) {
    std::random_device device;
    const char* seedText = std::getenv("QUELT_GCM_SEED");
    const unsigned long seed = seedText != nullptr ? std::stoul(seedText) : device();
    SCOPED_TRACE("QUELT_GCM_SEED=" + std::to_string(seed) + ", against " + second.Name());
    std::mt19937 random(seed);
    auto bytes = [&](std::size_t n) {
        Octets b(n);
        for (unsigned char& byte : b) byte = static_cast<unsigned char>(random());
        return b;
    };

    // Every length around the block edges and the sizes tolq meets, then random ones up to 4 KB;
    // headers from none through several blocks, with tolq's own 23 bytes among them.
    std::vector<std::size_t> lengths = {0,   1,   2,   15,  16,  17,  31,  32,   33,   47,   48,   49,   63,   64,
                                        65,  127, 128, 129, 255, 256, 257, 960,  999,  1000, 1023, 1024, 1025, 2048,
                                        4095, 4096, 4097};
    while (lengths.size() < 400) lengths.push_back(random() % 4098);
    const std::size_t aadLengths[] = {0, 1, 15, 16, 17, 23, 32, 33, 64, 255, 300};
    std::vector<Case> cases;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const std::size_t aadLen = i % 2 == 0 ? aadLengths[(i / 2) % std::size(aadLengths)] : random() % 301;
        cases.push_back({bytes(tolq::kKeyBytes), bytes(12), bytes(aadLen), bytes(lengths[i])});
    }

    const std::vector<Octets> theirs = second.Seal(cases);
    ASSERT_EQ(theirs.size(), cases.size());
    int mismatches = 0;
    for (std::size_t i = 0; i < cases.size() && mismatches < 5; ++i) {
        const Case& c = cases[i];
        const std::string where = "case " + std::to_string(i) + ": " + std::to_string(c.data.size()) +
                                  " bytes, header of " + std::to_string(c.aad.size());
        const std::optional<Octets> ours = seal(i, c);
        if (ours != theirs[i]) {
            ++mismatches;
            ADD_FAILURE() << where << "\n tolq:   " << Hex(ours.value_or(Octets())) << "\n second: " << Hex(theirs[i]);
        }
        if (open(i, c, theirs[i]) != c.data) {
            ++mismatches;
            ADD_FAILURE() << where << ": tolq does not open the second implementation's output";
        }
    }
}

TEST(GcmCrossCheck, RandomKeysNoncesHeadersAndLengthsGiveTheSameBytes) {
    CheckRandomCases(Second(), [](std::size_t, const Case& c) { return TolqSeal(c); },
                     [](std::size_t, const Case& c, const Octets& sealed) { return TolqOpen(c, sealed); });
}

class GcmCrossCheckPublic : public VornTest {};

TEST_F(GcmCrossCheckPublic, TolqCipherTextOpensWithTheSecondImplementation) {
    // The layout: header (the associated data; its last 12 bytes are the
    // nonce, its bytes 3..6 the key id), the cipher bytes, the 16-byte tag.
    constexpr std::size_t kKeyIdAt = 3;
    constexpr std::size_t kNonceAt = TOLQ_HEADER_BYTES - 12;
    ASSERT_EQ(Init(), VORN_OK);
    uint32_t rotated = 0;
    ASSERT_EQ(PlimRotateKeyEx(&rotated), VORN_OK);  // so that the key id is not simply 1
    for (const std::string& text : {std::string(), std::string("x"), std::string(960, 'q')}) {
        const Octets cipher = Encrypt(text);
        ASSERT_EQ(cipher.size(), text.size() + TOLQ_OVERHEAD);
        const uint32_t keyId = cipher[kKeyIdAt] | cipher[kKeyIdAt + 1] << 8 | cipher[kKeyIdAt + 2] << 16 |
                               static_cast<uint32_t>(cipher[kKeyIdAt + 3]) << 24;
        EXPECT_EQ(keyId, rotated);
        Octets key(VORN_KEY_BYTES);
        ASSERT_EQ(PlimGetKeyEx(keyId, key.data()), VORN_OK);
        const Case c{key, Octets(cipher.begin() + kNonceAt, cipher.begin() + TOLQ_HEADER_BYTES),
                     Octets(cipher.begin(), cipher.begin() + TOLQ_HEADER_BYTES),
                     Octets(cipher.begin() + TOLQ_HEADER_BYTES, cipher.end())};
        const std::vector<std::optional<Octets>> opened = Second().Open({c});
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], Octets(text.begin(), text.end())) << text.size() << " bytes, " << Second().Name();
    }
}

TEST_F(GcmCrossCheckPublic, PrecomputedStatesGiveTheSameBytes) {
    // Against Python: libsodium's own sealing would check the states against themselves.
    ASSERT_GE(sodium_init(), 0);
    if (crypto_aead_aes256gcm_is_available() != 1) {
        GTEST_SKIP() << "this processor lacks AES-NI or PCLMUL, without which there are no precomputed states";
    }
    ASSERT_STREQ(tolq::KeyGcmWay(), "precomputed") << "TOLQ_GCM=evp in the environment keeps tolq on EVP";
    ASSERT_EQ(Init(), VORN_OK);  // states live in the key memory of vorn's services
    Python python;
    // One id per case, so that states are made; cases whose ids meet in a slot go through EVP.
    auto id = [](std::size_t i) { return static_cast<uint32_t>(i + 1); };
    CheckRandomCases(
        python,
        [&](std::size_t i, const Case& c) -> std::optional<Octets> {
            Octets out(c.data.size() + tolq::kTagBytes);
            if (tolq::KeySeal(tolq::KeyStatesEpoch(), id(i), c.key.data(), c.nonce.data(), c.aad.data(), c.aad.size(),
                              c.data.data(), c.data.size(), out.data(), out.data() + c.data.size()) != TOLQ_OK) {
                return std::nullopt;
            }
            return out;
        },
        [&](std::size_t i, const Case& c, const Octets& sealed) -> std::optional<Octets> {
            if (sealed.size() < tolq::kTagBytes) return std::nullopt;
            const std::size_t len = sealed.size() - tolq::kTagBytes;
            Octets plain(len);
            if (tolq::KeyOpen(tolq::KeyStatesEpoch(), id(i), c.key.data(), c.nonce.data(), c.aad.data(), c.aad.size(),
                              sealed.data(), len, sealed.data() + len, plain.data()) != TOLQ_OK) {
                return std::nullopt;
            }
            return plain;
        });
    EXPECT_GT(tolq::KeyStatesHeld(), 0u) << "the cases went through EVP, not through states";
}

}  // namespace
