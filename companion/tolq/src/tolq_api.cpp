// The exported functions: length query, encryption with vorn's active key,
// decryption with the key the cipher text names. Both wipe the stack that
// OpenSSL's key setup and AES-GCM used before they return (stack_wipe.h).
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>

#include "cipher_format.h"
#include "gcm.h"
#include "key_gcm.h"
#include "stack_wipe.h"
#include "tolq.h"
#include "vorn.h"

namespace tolq {
namespace {

static_assert(kKeyBytes == VORN_KEY_BYTES, "vorn hands out AES-256 keys");
static_assert(kTagBytes == TOLQ_TAG_BYTES, "tag size");

// vorn's answer in tolq's terms; other vorn codes pass through unchanged.
std::uint32_t FromVorn(std::uint32_t status) {
    switch (status) {
        case VORN_OK: return TOLQ_OK;
        case VORN_E_NOT_INITIALISED: return TOLQ_E_NOT_INITIALISED;
        case VORN_E_UNKNOWN_KEY: return TOLQ_E_UNKNOWN_KEY;
        case VORN_E_KEY_DROPPED: return TOLQ_E_KEY_DROPPED;
        default: return status;
    }
}

// Plain texts up to this size are decrypted aside on the stack.
constexpr std::size_t kLocalScratchBytes = 1024;

// A key copy that is wiped whatever path leaves the scope.
struct KeyCopy {
    unsigned char bytes[kKeyBytes];
    KeyCopy() { std::memset(bytes, 0, sizeof bytes); }
    ~KeyCopy() { OPENSSL_cleanse(bytes, sizeof bytes); }
    KeyCopy(const KeyCopy&) = delete;
    KeyCopy& operator=(const KeyCopy&) = delete;
};

// The Base64 decoding of the system rounds the length up by one or two zero bytes.
bool AcceptableLength(std::uint32_t given, std::uint32_t exact, const unsigned char* cipher) {
    if (given < exact || given - exact > 2) return false;
    for (std::uint32_t i = exact; i < given; ++i) {
        if (cipher[i] != 0) return false;
    }
    return true;
}

}  // namespace
}  // namespace tolq

using namespace tolq;

extern "C" {

uint32_t TolqGetCipherDataLenEx(uint32_t plainLen, uint32_t* cipherLen) {
    if (cipherLen == nullptr) return TOLQ_E_NULL_ARGUMENT;
    if (plainLen > kMaxPlainBytes) return TOLQ_E_TOO_LONG;
    *cipherLen = plainLen + TOLQ_OVERHEAD;
    return TOLQ_OK;
}

uint32_t TolqEncryptEx(uint32_t mode, uint32_t algorithm, const unsigned char* plain, uint32_t plainLen,
                       unsigned char* cipher, uint32_t* cipherLen) {
    const companion::CipherStackWipe wipe;
    if ((plain == nullptr && plainLen != 0) || cipher == nullptr || cipherLen == nullptr) {
        return TOLQ_E_NULL_ARGUMENT;
    }
    if (mode != TOLQ_MODE || algorithm != TOLQ_ALGORITHM_AES256GCM) return TOLQ_E_BAD_SELECTOR;
    uint32_t status = FromVorn(PlimCheckInitializedEx());
    if (status != TOLQ_OK) return status;
    if (plainLen > kMaxPlainBytes) return TOLQ_E_TOO_LONG;
    const uint32_t needed = plainLen + TOLQ_OVERHEAD;
    if (*cipherLen < needed) return TOLQ_E_BUFFER_TOO_SMALL;

    Header header{};
    header.version = kFormatVersion;
    header.mode = static_cast<std::uint8_t>(mode);
    header.algorithm = static_cast<std::uint8_t>(algorithm);
    header.plainLen = plainLen;
    KeyCopy key;
    const std::uint64_t epoch = KeyStatesEpoch();
    // Asked again: another thread may have finalised since the check above.
    // Only a text that will be encrypted asks for the active key, since
    // asking may replace a key that is due.
    status = FromVorn(PlimGetActiveKeyEx(&header.keyId, key.bytes));
    if (status != TOLQ_OK) return status;
    // A repeated nonce under one key would give the key stream away: never go on without a fresh one.
    if (RAND_bytes(header.nonce, static_cast<int>(kNonceBytes)) != 1) return TOLQ_E_CRYPTO;

    if (!WriteHeader(header, cipher, *cipherLen)) return TOLQ_E_BUFFER_TOO_SMALL;
    unsigned char* body = cipher + TOLQ_HEADER_BYTES;
    const uint32_t sealed = KeySeal(epoch, header.keyId, key.bytes, header.nonce, cipher, TOLQ_HEADER_BYTES, plain,
                                    plainLen, body, body + plainLen);
    if (sealed != TOLQ_OK) {
        OPENSSL_cleanse(cipher, needed);
        return sealed;
    }
    *cipherLen = needed;
    return TOLQ_OK;
}

uint32_t TolqDecryptEx(uint32_t mode, const unsigned char* cipher, uint32_t cipherLen, unsigned char* plain,
                       uint32_t* plainLen) {
    const companion::CipherStackWipe wipe;
    if (cipher == nullptr || plain == nullptr || plainLen == nullptr) return TOLQ_E_NULL_ARGUMENT;
    if (mode != TOLQ_MODE) return TOLQ_E_BAD_SELECTOR;
    // Without a key store, nothing of the text is read.
    uint32_t status = FromVorn(PlimCheckInitializedEx());
    if (status != TOLQ_OK) return status;
    if (cipherLen < TOLQ_OVERHEAD) return TOLQ_E_BAD_LENGTH;
    Header header;
    if (!ReadHeader(cipher, cipherLen, &header)) return TOLQ_E_BAD_LENGTH;
    if (header.version != kFormatVersion) return TOLQ_E_BAD_FORMAT;
    if (header.mode != TOLQ_MODE || header.algorithm != TOLQ_ALGORITHM_AES256GCM) return TOLQ_E_BAD_SELECTOR;
    if (header.plainLen > kMaxPlainBytes) return TOLQ_E_BAD_FORMAT;
    if (!AcceptableLength(cipherLen, header.plainLen + TOLQ_OVERHEAD, cipher)) return TOLQ_E_BAD_LENGTH;
    if (*plainLen < header.plainLen) return TOLQ_E_BUFFER_TOO_SMALL;

    KeyCopy key;
    const std::uint64_t epoch = KeyStatesEpoch();
    status = FromVorn(PlimGetKeyEx(header.keyId, key.bytes));
    if (status != TOLQ_OK) return status;
    // Decrypt aside: the caller's buffer sees only plain text whose tag was
    // checked. A text of a usual size needs no heap memory for that.
    unsigned char local[kLocalScratchBytes];
    const std::size_t scratchSize = header.plainLen > 0 ? header.plainLen : 1;
    auto* scratch = scratchSize <= sizeof local ? local : static_cast<unsigned char*>(OPENSSL_malloc(scratchSize));
    if (scratch == nullptr) return TOLQ_E_CRYPTO;
    const unsigned char* body = cipher + TOLQ_HEADER_BYTES;
    status = KeyOpen(epoch, header.keyId, key.bytes, header.nonce, cipher, TOLQ_HEADER_BYTES, body,
                     header.plainLen, body + header.plainLen, scratch);
    // A fork of a shared ring may have made further keys under this id: the
    // text opens under whichever authenticates it, and fails as before under none.
    // Twins are rare: they go through EVP and keep no state.
    for (uint32_t twin = 0; status != TOLQ_OK && PlimGetKeyTwinEx(header.keyId, twin, key.bytes) == VORN_OK; ++twin) {
        const uint32_t again = GcmOpen(key.bytes, header.nonce, cipher, TOLQ_HEADER_BYTES, body, header.plainLen,
                                       body + header.plainLen, scratch);
        if (again == TOLQ_OK) status = again;
    }
    if (status == TOLQ_OK) {
        std::memcpy(plain, scratch, header.plainLen);
        *plainLen = header.plainLen;
    }
    if (scratch == local) {
        OPENSSL_cleanse(local, scratchSize);
    } else {
        OPENSSL_clear_free(scratch, scratchSize);
    }
    return status;
}

const char* TolqCipherWay(void) { return KeyGcmWay(); }

}  // extern "C"
