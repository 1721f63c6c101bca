// A ring key wrapped and unwrapped by the PKCS#11 token itself, with
// AES-GCM: IV || cipher text || tag (pkcs11_posix.h).

#include "custody/pkcs11_posix.h"

#include <openssl/crypto.h>

#include <cstring>

#include "custody/custody.h"
#include "services.h"
#include "vorn.h"

namespace vorn {
namespace {

constexpr std::size_t kIvBytes = 12;
constexpr std::size_t kTagBytes = 16;
// The stored form is 28 bytes longer than the ring key. Unwrap accepts exactly this length, so
// changing any part makes existing wrapped keys unreadable.
constexpr std::size_t kWrappedBytes = kIvBytes + kRingKeyBytes + kTagBytes;
// Binds a wrapped ring key to this use of the token's key (GCM's associated data).
constexpr unsigned char kPurpose[] = {'v', 'o', 'r', 'n', ' ', 'r', 'i', 'n', 'g', ' ', 'k', 'e', 'y'};

// The result points at iv and kPurpose and copies neither, so iv must outlive the encrypt or
// decrypt call that uses it.
CK_GCM_PARAMS GcmParams(unsigned char* iv) {
    CK_GCM_PARAMS params;
    std::memset(&params, 0, sizeof params);
    params.pIv = iv;
    params.ulIvLen = kIvBytes;
    // Modules read either field for the IV length: PKCS#11 2.40 left it unclear.
    params.ulIvBits = kIvBytes * 8;
    params.pAAD = const_cast<unsigned char*>(kPurpose);
    params.ulAADLen = sizeof kPurpose;
    // This field counts bits: 16 bytes of tag are 128.
    params.ulTagBits = kTagBytes * 8;
    return params;
}

}  // namespace

// On entry *wrappedLen is the room in wrapped, and on success it becomes the length written. It is
// unchanged on failure, though wrapped may by then hold an IV.
std::uint32_t Pkcs11Wrap(const char* uri, const unsigned char key[kRingKeyBytes], unsigned char* wrapped,
                         std::size_t* wrappedLen) {
    if (*wrappedLen < kWrappedBytes) {
        VORN_LOG(kLogError, "PKCS#11 custody: %u bytes are too few for a wrapped key", static_cast<unsigned>(*wrappedLen));
        return VORN_E_BAD_ARGUMENT;
    }
    pkcs11::Token token;
    CK_OBJECT_HANDLE custodyKey = CK_INVALID_HANDLE;
    const std::uint32_t status = pkcs11::OpenKey(uri, &token, &custodyKey);
    if (status != VORN_OK) return status;
    // Each wrap draws a new IV straight into the front of the output, where Unwrap will read it.
    // Using one IV twice under the same GCM key would break both secrecy and the tag.
    if (Services().fillRandom(wrapped, kIvBytes) != 1) {
        VORN_LOG(kLogError, "PKCS#11 custody: no random bytes for the IV");
        return VORN_E_RANDOM;
    }
    CK_GCM_PARAMS params = GcmParams(wrapped);
    CK_MECHANISM gcm{CKM_AES_GCM, &params, sizeof params};
    CK_FUNCTION_LIST* fn = token.Functions();
    // The token writes cipher text and tag as one run, so the room offered covers both. C_Encrypt
    // replaces this with the length it wrote.
    CK_ULONG outLen = kRingKeyBytes + kTagBytes;
    CK_RV rv = fn->C_EncryptInit(token.Session(), &gcm, custodyKey);
    if (rv == CKR_OK) {
        rv = fn->C_Encrypt(token.Session(), const_cast<unsigned char*>(key), kRingKeyBytes, wrapped + kIvBytes,
                           &outLen);
    }
    // Any other length is refused even when the call succeeds, since Unwrap could not take it
    // back.
    if (rv != CKR_OK || outLen != kRingKeyBytes + kTagBytes) {
        VORN_LOG(kLogError, "PKCS#11 token of %s refused to wrap the ring key: %s", uri,
                 rv != CKR_OK ? p11_kit_strerror(rv) : "an unexpected length");
        return VORN_E_CUSTODY_REFUSED;
    }
    *wrappedLen = kWrappedBytes;
    return VORN_OK;
}

std::uint32_t Pkcs11Unwrap(const char* uri, const unsigned char* wrapped, std::size_t wrappedLen,
                           unsigned char key[kRingKeyBytes]) {
    pkcs11::Token token;
    CK_OBJECT_HANDLE custodyKey = CK_INVALID_HANDLE;
    const std::uint32_t status = pkcs11::OpenKey(uri, &token, &custodyKey);
    if (status != VORN_OK) return status;
    // The fixed offsets below rely on this exact length: 12 bytes of IV, then the ring key's
    // cipher text and its tag.
    if (wrappedLen != kWrappedBytes) {
        VORN_LOG(kLogError, "PKCS#11 token of %s does not unwrap this key store's ring key: it has %u bytes, not %u",
                 uri, static_cast<unsigned>(wrappedLen), static_cast<unsigned>(kWrappedBytes));
        return VORN_E_CUSTODY_REFUSED;
    }
    unsigned char iv[kIvBytes];
    // The parameter's IV pointer is not const, so the module gets a copy and not the caller's
    // buffer.
    std::memcpy(iv, wrapped, kIvBytes);
    CK_GCM_PARAMS params = GcmParams(iv);
    CK_MECHANISM gcm{CKM_AES_GCM, &params, sizeof params};
    CK_FUNCTION_LIST* fn = token.Functions();
    // Modules ask room for the tag too before they check it (SoftHSM does).
    // In key memory: the unwrapped ring key never lies on the stack.
    SecretKey<kRingKeyBytes + kTagBytes> plain;
    if (plain.bytes == nullptr) return VORN_E_NO_MEMORY;
    // The room offered includes the tag, but a successful decrypt must bring this down to
    // kRingKeyBytes, which is checked below.
    CK_ULONG outLen = kRingKeyBytes + kTagBytes;
    CK_RV rv = fn->C_DecryptInit(token.Session(), &gcm, custodyKey);
    if (rv == CKR_OK) {
        rv = fn->C_Decrypt(token.Session(), const_cast<unsigned char*>(wrapped + kIvBytes), kRingKeyBytes + kTagBytes,
                           plain.bytes, &outLen);
    }
    const bool opened = rv == CKR_OK && outLen == kRingKeyBytes;
    // key is written only after the token has accepted the tag and the length, so unverified plain
    // text never reaches the caller.
    if (opened) std::memcpy(key, plain.bytes, kRingKeyBytes);
    if (!opened) {
        // Clears whatever the caller's buffer held, so that a failed unwrap leaves nothing there
        // that could pass for a ring key.
        OPENSSL_cleanse(key, kRingKeyBytes);
        VORN_LOG(kLogError, "PKCS#11 token of %s does not unwrap this key store's ring key (another key, or a "
                 "changed store): %s", uri, rv != CKR_OK ? p11_kit_strerror(rv) : "an unexpected length");
        return VORN_E_CUSTODY_REFUSED;
    }
    return VORN_OK;
}

}  // namespace vorn
