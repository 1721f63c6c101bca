// The DPAPI custody: vorn's DpapiWrap and DpapiUnwrap, compiled in from its
// sources (they are vorn's own and not exported), with the system's callback
// table registered so that their log lines can be read.
#include <windows.h>
#include <dpapi.h>

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compiled_vorn.h"
#include "custody.h"
#include "services.h"
#include "vorn.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::vector<std::string>& Lines() { return testsupport::VornLines(); }

class Dpapi : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testsupport::RegisterCompiledVorn(true)); }

    void SetUp() override {
        Lines().clear();
        ASSERT_EQ(RAND_bytes(key_, sizeof key_), 1);
    }

    Bytes Wrap() const {
        Bytes wrapped(vorn::kMaxWrappedKey);
        std::size_t len = wrapped.size();
        EXPECT_EQ(vorn::DpapiWrap(key_, wrapped.data(), &len), VORN_OK);
        wrapped.resize(len);
        return wrapped;
    }

    // The status, with what the key buffer holds afterwards in *key.
    static std::uint32_t Unwrap(const Bytes& wrapped, Bytes* key) {
        key->assign(vorn::kRingKeyBytes, 0xEE);
        return vorn::DpapiUnwrap(wrapped.data(), wrapped.size(), key->data());
    }

    Bytes Key() const { return Bytes(key_, key_ + sizeof key_); }

    static bool Logged(const std::string& part) {
        return std::any_of(Lines().begin(), Lines().end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    unsigned char key_[vorn::kRingKeyBytes];
};

TEST_F(Dpapi, TheRingKeyComesBackAndIsNotInTheWrappedBytes) {
    const Bytes wrapped = Wrap();
    ASSERT_FALSE(wrapped.empty());
    EXPECT_EQ(std::search(wrapped.begin(), wrapped.end(), key_, key_ + sizeof key_), wrapped.end());
    Bytes key;
    ASSERT_EQ(Unwrap(wrapped, &key), VORN_OK);
    EXPECT_EQ(key, Key());
    EXPECT_TRUE(Lines().empty());
}

// DPAPI signs its cipher text, not the whole blob: Wine unwraps a blob whose
// master-key id, description or algorithm fields were changed. Every byte of
// the last 64 (the cipher text and the signature, under Wine and Windows
// alike) and every cut is refused. The store's own seal takes the whole
// wrapped key as associated data, which catches the rest.
TEST_F(Dpapi, AChangedOrCutWrappedKeyIsRefusedAndLogged) {
    const Bytes wrapped = Wrap();
    ASSERT_GT(wrapped.size(), 64u);
    Bytes key;
    for (std::size_t i = wrapped.size() - 64; i < wrapped.size(); ++i) {
        Bytes changed = wrapped;
        changed[i] ^= 0x01;
        EXPECT_EQ(Unwrap(changed, &key), VORN_E_CUSTODY_REFUSED) << "byte " << i;
        EXPECT_EQ(key, Bytes(vorn::kRingKeyBytes, 0xEE)) << "byte " << i << ": the key buffer was written";
    }
    for (std::size_t len = 0; len < wrapped.size(); ++len) {
        EXPECT_EQ(Unwrap(Bytes(wrapped.begin(), wrapped.begin() + static_cast<std::ptrdiff_t>(len)), &key),
                  VORN_E_CUSTODY_REFUSED)
            << "cut to " << len;
    }
    EXPECT_TRUE(Logged("CryptUnprotectData error "));
    EXPECT_EQ(Unwrap(Bytes(vorn::kMaxWrappedKey + 1, 0), &key), VORN_E_CUSTODY_REFUSED);
}

// What DPAPI protected for the same user for another use, with other entropy
// or none, or bytes that are not a ring key, never opens as a ring key.
TEST_F(Dpapi, ABlobMadeForAnotherUseIsRefused) {
    const std::string ours = "vorn ring key";
    struct Case {
        const char* name;
        std::size_t plainLen;
        std::string entropy;
        bool withEntropy;
    } cases[] = {
        {"without entropy", 32, "", false},
        {"for another purpose", 32, "vorn ring kez", true},
        {"too short for a ring key", 31, ours, true},
        {"too long for a ring key", 33, ours, true},
    };
    for (Case& c : cases) {
        Bytes plain(c.plainLen, 0x5A);
        DATA_BLOB in{static_cast<DWORD>(plain.size()), plain.data()};
        DATA_BLOB entropy{static_cast<DWORD>(c.entropy.size()),
                          reinterpret_cast<BYTE*>(const_cast<char*>(c.entropy.data()))};
        DATA_BLOB out{};
        ASSERT_TRUE(CryptProtectData(&in, L"test", c.withEntropy ? &entropy : nullptr, nullptr, nullptr,
                                     CRYPTPROTECT_UI_FORBIDDEN, &out))
            << c.name;
        const Bytes blob(out.pbData, out.pbData + out.cbData);
        LocalFree(out.pbData);
        Bytes key;
        EXPECT_EQ(Unwrap(blob, &key), VORN_E_CUSTODY_REFUSED) << c.name;
        EXPECT_EQ(key, Bytes(vorn::kRingKeyBytes, 0xEE)) << c.name;
    }
    EXPECT_TRUE(Logged("DPAPI unwrapped 31 bytes, not a ring key of 32"));
}

TEST_F(Dpapi, AWrappedKeyThatDoesNotFitIsABadArgument) {
    Bytes wrapped(16, 0xEE);
    std::size_t len = wrapped.size();
    EXPECT_EQ(vorn::DpapiWrap(key_, wrapped.data(), &len), VORN_E_BAD_ARGUMENT);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(wrapped, Bytes(16, 0xEE));
    EXPECT_TRUE(Logged("more than the 16 that fit"));
}

}  // namespace
