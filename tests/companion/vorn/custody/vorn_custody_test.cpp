// Key stores in custody: a ring sealed under a ring key that only the custody
// key unwraps. Round trips, rotation and rewrap keep every text; every
// refusal leaves both files as they were and makes no key.
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <functional>

#include <cstring>
#include <utility>

#include "vorn_fixture.h"

namespace {

using Bytes_t = std::vector<unsigned char>;

// Setup puts a fresh random 32-byte key file beside the store paths but makes no store. Each test
// decides how its store comes to be: sealed through Create, sealed by Init under a creation
// custody, or plain and rewrapped later.
class CustodyTest : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        keyFile_ = dir_ + "/custody.key";
        WriteKeyFile(keyFile_, RandomKey());
    }

    // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a function that
    // returns void.
    static Bytes_t RandomKey() {
        Bytes_t key(32);
        EXPECT_EQ(RAND_bytes(key.data(), static_cast<int>(key.size())), 1);
        return key;
    }

    // A key file as a user keeps one: the owner's alone, made through the file slots.
    void WriteKeyFile(const std::string& path, const Bytes_t& bytes) const {
        void* stream = table_.openStream(path.c_str(), 1);
        ASSERT_NE(stream, nullptr) << path;
        // An empty key writes nothing and leaves an empty file. The expected result is 1 for a key
        // of any length, so the slot does not report a byte count.
        if (!bytes.empty()) {
            EXPECT_EQ(table_.writeStream(bytes.data(), bytes.size(), stream), 1u);
        }
        EXPECT_EQ(table_.closeStream(stream), 0);
    }

    uint32_t Create(const std::string& custody) const {
        const KeyStoreFiles files{primary_.c_str(), backup_.c_str(), nullptr};
        return PlimCreateStoreEx(&files, custody.c_str());
    }

    std::string FileCustody() const { return "file:" + keyFile_; }

    static std::string Custody() {
        char text[1100];
        EXPECT_EQ(PlimGetCustodyEx(text, sizeof text), VORN_OK);
        return text;
    }

    static Bytes_t ActiveKey() {
        uint32_t id = 0;
        Bytes_t key(VORN_KEY_BYTES);
        EXPECT_EQ(PlimGetActiveKeyEx(&id, key.data()), VORN_OK);
        return key;
    }

    // An empty part is found at once in any file that has bytes, so a check that expects false
    // means something only with a filled part.
    static bool Holds(const Bytes_t& file, const Bytes_t& part) {
        return std::search(file.begin(), file.end(), part.begin(), part.end()) != file.end();
    }

    // The format version and the flags (1: sealed).
    using Format = std::pair<uint16_t, uint16_t>;
    static constexpr Format kPlainFormat{3, 0};
    static constexpr Format kSealedFormat{3, 1};
    // Both fields are little-endian 16-bit numbers, at offsets 4 and 6: the bytes 03 00 01 00 give
    // {3, 1}. The file must have at least 8 bytes, which is not checked here.
    static Format Version(const Bytes_t& file) {
        return {static_cast<uint16_t>(file[4] | (file[5] << 8)), static_cast<uint16_t>(file[6] | (file[7] << 8))};
    }

    std::string keyFile_;
};

TEST_F(CustodyTest, ASealedStoreServesRotatesAndKeepsNoKeyInTheClear) {
    ASSERT_EQ(Create(FileCustody()), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Custody(), FileCustody());
    const Bytes_t first = Encrypt("sealed away");
    const Bytes_t firstKey = ActiveKey();
    const Bytes_t before = Bytes(primary_);
    EXPECT_EQ(Version(before), kSealedFormat);
    EXPECT_TRUE(Holds(before, Bytes_t(keyFile_.begin(), keyFile_.end()))) << "the custody is named in the clear";
    EXPECT_FALSE(Holds(before, firstKey));

    uint32_t id = 0;
    ASSERT_EQ(PlimRotateKeyEx(&id), VORN_OK);
    const Bytes_t after = Bytes(primary_);
    EXPECT_EQ(after, Bytes(backup_));
    EXPECT_FALSE(Holds(after, firstKey));
    EXPECT_FALSE(Holds(after, ActiveKey()));
    // A fresh ring key each write: the wrapped key of the first write is gone.
    const auto wrapped = before.begin() + static_cast<std::ptrdiff_t>(36 + FileCustody().size() + 2);
    // The wrapped key starts after the 32-byte header, 4 bytes of custody kind and text length,
    // the text itself and a 2-byte length; with a text of 20 characters that is offset 58. Its
    // first 20 bytes are the 12-byte nonce and 8 bytes of the wrapped key.
    EXPECT_FALSE(Holds(after, Bytes_t(wrapped, wrapped + 20)));

    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    // Opening again takes the keys from the files and not from memory, so the text below proves
    // that the first key was carried through the rotation under the new seal.
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Decrypt(first), "sealed away");
    EXPECT_EQ(Info().keyCount, 2u);
}

// The framing of today's sealed format, read field by field as the format's
// description in store/format.h gives it; what lies under the seal is the
// plain ring, whose bytes vorn_store_test pins.
TEST_F(CustodyTest, ASealedStoreIsFramedAsItsLayoutSays) {
    ASSERT_EQ(Create(FileCustody()), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    uint32_t id = 0;
    ASSERT_EQ(PlimRotateKeyEx(&id), VORN_OK);
    const Bytes_t file = Bytes(primary_);
    // Reads a little-endian 16-bit number, low byte first: the bytes 3C 00 give 60.
    const auto u16 = [&file](std::size_t at) { return static_cast<std::size_t>(file[at] | (file[at + 1] << 8)); };
    const std::string custody = FileCustody();

    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "VRNK");
    EXPECT_EQ(Version(file), kSealedFormat);
    // Creation and one rotation bring the generation to 2. Its low byte comes first, so the other
    // seven bytes are zero.
    EXPECT_EQ(file[8], 2) << "generation, 64 bits";
    EXPECT_TRUE(std::all_of(file.begin() + 9, file.begin() + 16, [](unsigned char b) { return b == 0; }));
    std::size_t at = 32;  // past the ring id
    EXPECT_EQ(file[at], 1) << "custody kind: file";
    EXPECT_EQ(file[at + 1], 0);
    ASSERT_EQ(u16(at + 2), custody.size());
    at += 4;
    EXPECT_EQ(std::string(file.begin() + at, file.begin() + at + custody.size()), custody);
    at += custody.size();
    ASSERT_EQ(u16(at), 12u + 32u + 16u) << "a key file wraps the ring key as nonce, key and tag";
    // From here the offsets depend on the lengths read before, so each check of a length has to
    // hold before the next field can be found.
    at += 2 + 60 + 12;  // the wrapped ring key, then the ring's nonce
    // The ring's length has 32 bits, put together from two 16-bit halves with the low half first.
    // Two keys give 16 + 2 * 56 = 128 bytes.
    const std::size_t sealed = u16(at) | (u16(at + 2) << 16);
    EXPECT_EQ(sealed, 16u + 2 * 56u) << "the ring of two keys in today's layout";
    at += 4 + sealed + 16;  // the sealed ring and its tag
    // Nothing may follow the checksum. For a custody text of n characters the whole file has 290 +
    // n bytes. The assertion also keeps the digest comparison below inside the file.
    ASSERT_EQ(file.size(), at + 32);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(file.data(), at, digest);
    EXPECT_TRUE(std::equal(digest, digest + sizeof digest, file.begin() + at)) << "checksum over everything before";
}

TEST_F(CustodyTest, InitialisationSealsTheStoreItMakesUnderTheCreationCustody) {
    ASSERT_EQ(PlimSetCreationCustodyEx(FileCustody().c_str()), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    // Null takes the setting back, so that the store made further down under other names comes out
    // plain.
    ASSERT_EQ(PlimSetCreationCustodyEx(nullptr), VORN_OK);
    EXPECT_EQ(Custody(), FileCustody());
    EXPECT_EQ(Version(Bytes(primary_)), kSealedFormat);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    // An existing store keeps its own custody; only a new one takes the setting.
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Custody(), FileCustody());
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    ASSERT_EQ(InitWith(dir_ + "/plain.vks", dir_ + "/plain.bak"), VORN_OK);
    EXPECT_EQ(Custody(), "none");
    EXPECT_EQ(PlimSetCreationCustodyEx("nothing:"), VORN_E_BAD_ARGUMENT);
}

TEST_F(CustodyTest, RewrapMovesEveryKeyBetweenCustodiesAndEveryTextStillOpens) {
    ASSERT_EQ(Init(), VORN_OK);
    const Bytes_t plain = Encrypt("from the plain store");
    const std::string otherFile = dir_ + "/other.key";
    WriteKeyFile(otherFile, RandomKey());
    // The steps start from a plain store and cover sealing it, changing from one key file to
    // another, and unsealing it again.
    const std::string steps[] = {FileCustody(), "file:" + otherFile, "none"};
    std::vector<Bytes_t> texts = {plain};
    for (const std::string& custody : steps) {
        ASSERT_EQ(PlimRewrapEx(custody.c_str()), VORN_OK) << custody;
        EXPECT_EQ(Custody(), custody);
        EXPECT_EQ(Version(Bytes(primary_)), custody == "none" ? kPlainFormat : kSealedFormat);
        texts.push_back(Encrypt("under " + custody));
        // Closing and opening between the steps makes the keys come from the rewrapped files;
        // without it the decryption could be served from memory.
        ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
        ASSERT_EQ(Init(), VORN_OK) << custody;
        EXPECT_EQ(Decrypt(texts[0]), "from the plain store") << custody;
        EXPECT_EQ(Info().keyCount, 1u) << "a rewrap changes no key";
    }
    // texts[0] was made before the loop, so texts[i] belongs to steps[i - 1]. The store is plain
    // again by now, and texts made under both key files must still open.
    for (size_t i = 1; i < texts.size(); ++i) EXPECT_EQ(Decrypt(texts[i]), "under " + steps[i - 1]);
}

TEST_F(CustodyTest, ADamagedSealedCopyIsRestoredFromTheOtherWhateverByteChanged) {
    ASSERT_EQ(Create(FileCustody()), VORN_OK);
    const Bytes_t good = Bytes(primary_);
    for (const std::string* damaged : {&primary_, &backup_}) {
        // Offsets 0, 7, 14 and so on reach the clear header, the custody, the sealed ring and the
        // checksum. The exclusive or flips one bit, so the damaged copy always differs from the
        // good one.
        for (size_t i = 0; i < good.size(); i += 7) {
            Bytes_t bad = good;
            bad[i] ^= 0x10;
            testsupport::WriteFileBytes(*damaged, bad);
            ASSERT_EQ(Init(), VORN_OK) << *damaged << " byte " << i;
            // The copy must come back byte for byte. Sealing the ring anew would not do, since a
            // write takes a fresh ring key and gives other bytes.
            EXPECT_EQ(Bytes(*damaged), good) << *damaged << " byte " << i;
            ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
        }
    }
}

// One way to spoil the key file and the status that initialisation must then give. The spoil
// function runs after the store is made and before it is opened.
struct Refusal {
    const char* name;
    uint32_t status;
    std::function<void(CustodyTest*, const std::string& keyFile)> spoil;
};

// gtest finds this by the type of its argument, so it has to stay in the namespace of Refusal.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class CustodyRefusal : public CustodyTest, public ::testing::WithParamInterface<Refusal> {
public:
    // Opens the protected WriteKeyFile to the table's functions, which are not members of the
    // fixture.
    void Overwrite(const std::string& path, const Bytes_t& bytes) { WriteKeyFile(path, bytes); }
};

// The store opens nowhere without its custody key, and nothing falls back to
// a plain read or to new keys.
TEST_P(CustodyRefusal, FailsInitialisationAndLeavesBothFilesAlone) {
    ASSERT_EQ(Create(FileCustody()), VORN_OK);
    const Bytes_t primary = Bytes(primary_);
    const Bytes_t backup = Bytes(backup_);
    GetParam().spoil(this, keyFile_);
    // Creation draws random bytes and writes files too, so the counts start again here and speak
    // of the failing initialisation alone.
    testsupport::ResetCounts();
    EXPECT_EQ(Init(), GetParam().status);
    EXPECT_EQ(PlimCheckInitializedEx(), VORN_E_NOT_INITIALISED);
    EXPECT_EQ(Bytes(primary_), primary);
    EXPECT_EQ(Bytes(backup_), backup);
    EXPECT_EQ(testsupport::Count(testsupport::kFillRandom), 0) << "a key was made";
    EXPECT_EQ(testsupport::Count(testsupport::kReplaceFile), 0);
}

const Refusal kRefusals[] = {
    {"MissingKeyFile", VORN_E_CUSTODY_KEY, [](CustodyTest*, const std::string& key) { std::remove(key.c_str()); }},
    {"AnotherKey", VORN_E_CUSTODY_REFUSED,
     [](CustodyTest* t, const std::string& key) {
         // The cast holds because spoil is only called from the CustodyRefusal test, with that
         // test's own object.
         static_cast<CustodyRefusal*>(t)->Overwrite(key, Bytes_t(32, 0x42));
     }},
    {"ShortKeyFile", VORN_E_CUSTODY_KEY_SIZE,
     [](CustodyTest* t, const std::string& key) {
         static_cast<CustodyRefusal*>(t)->Overwrite(key, Bytes_t(31, 0x42));
     }},
    {"LongKeyFile", VORN_E_CUSTODY_KEY_SIZE,
     [](CustodyTest* t, const std::string& key) {
         static_cast<CustodyRefusal*>(t)->Overwrite(key, Bytes_t(33, 0x42));
     }},
};

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Custody, CustodyRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_F(CustodyTest, ACustodyThisBuildDoesNotKnowIsRefusedAsUnsupported) {
    ASSERT_EQ(Create(FileCustody()), VORN_OK);
    // Another kind and text in the clear header, with the checksum made right again.
    Bytes_t store = Bytes(primary_);
    store[32] = 9;
    // Three characters are overwritten in place, so the text keeps its length and the later fields
    // their offsets: "file:/x" becomes "zz:e:/x".
    std::memcpy(store.data() + 36, "zz:", 3);
    // The digest covers all but the last 32 bytes and is written over those. With the old checksum
    // the copies would be damaged ones, and the custody would not be what is judged.
    SHA256(store.data(), store.size() - 32, store.data() + store.size() - 32);
    testsupport::WriteFileBytes(primary_, store);
    testsupport::WriteFileBytes(backup_, store);
    EXPECT_EQ(Init(), VORN_E_CUSTODY_UNSUPPORTED);
    EXPECT_EQ(Bytes(primary_), store);
}

TEST_F(CustodyTest, CreationRefusesAStoreThatIsThereAndATextThatNamesNoCustody) {
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    const Bytes_t plain = Bytes(primary_);
    EXPECT_EQ(Create(FileCustody()), VORN_E_STORE_EXISTS);
    EXPECT_EQ(Bytes(primary_), plain);
    std::remove(primary_.c_str());
    EXPECT_EQ(Create(FileCustody()), VORN_E_STORE_EXISTS) << "the backup alone is a store too";
    // With both files gone, the refusals below can only come from the text and not from a store
    // that is there.
    std::remove(backup_.c_str());
    for (const char* text : {"", "nothing:", "file:", "pkcs11:token=t;object=k?pin-value=1234"}) {
        EXPECT_EQ(Create(text), VORN_E_BAD_ARGUMENT) << text;
    }
    EXPECT_FALSE(testsupport::FileExists(primary_));
}

}  // namespace
