/*
 * Encrypts and decrypts with AES-256-GCM through OpenSSL, and names a key by a shortened hash.
 * Seal and Open each run a chain of steps on a context of their own and stop at the first that
 * fails. Open succeeds only with the key, nonce, additional data and tag of the matching Seal. The
 * caller picks the nonce and must never use one twice under the same key.
 */
#include "seal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <climits>
#include <cstring>

#include "services.h"

namespace vorn {
namespace {

// Frees the context on every way out; EVP_CIPHER_CTX_free accepts null, so a failed allocation
// needs no extra case.
struct Context {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~Context() { EVP_CIPHER_CTX_free(ctx); }
};

// OpenSSL takes lengths as int; a larger size_t would be mangled by the casts below.
bool Fits(std::size_t aadLen, std::size_t len) { return aadLen <= INT_MAX && len <= INT_MAX; }

}  // namespace

bool Seal(const unsigned char* key, const unsigned char* nonce, const unsigned char* aad, std::size_t aadLen,
          const unsigned char* in, std::size_t len, unsigned char* out, unsigned char* tag) {
    Context c;
    int n = 0;
    // Additional data goes in first, with a null output, and the tag can be read only after the
    // final step. GCM adds no padding, so out needs just len bytes.
    return c.ctx != nullptr && Fits(aadLen, len) &&
           EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
           (aadLen == 0 || EVP_EncryptUpdate(c.ctx, nullptr, &n, aad, static_cast<int>(aadLen)) == 1) &&
           (len == 0 || EVP_EncryptUpdate(c.ctx, out, &n, in, static_cast<int>(len)) == 1) &&
           EVP_EncryptFinal_ex(c.ctx, out + len, &n) == 1 &&
           EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kSealTagBytes), tag) == 1;
}

bool Open(const unsigned char* key, const unsigned char* nonce, const unsigned char* aad, std::size_t aadLen,
          const unsigned char* in, std::size_t len, const unsigned char* tag, unsigned char* out) {
    Context c;
    int n = 0;
    // The tag is set before the final step because that step compares it; until then out holds
    // unverified plaintext.
    const bool opened =
        c.ctx != nullptr && Fits(aadLen, len) && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
        (aadLen == 0 || EVP_DecryptUpdate(c.ctx, nullptr, &n, aad, static_cast<int>(aadLen)) == 1) &&
        (len == 0 || EVP_DecryptUpdate(c.ctx, out, &n, in, static_cast<int>(len)) == 1) &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kSealTagBytes),
                            const_cast<unsigned char*>(tag)) == 1 &&
        EVP_DecryptFinal_ex(c.ctx, out + len, &n) == 1;
    // Decryption may already have written bytes that failed the check, so they are wiped before
    // the caller sees them.
    if (!opened && len != 0) OPENSSL_cleanse(out, len);
    return opened;
}

bool NameKey(const char* label, const unsigned char* key, unsigned char (&name)[kKeyNameBytes]) {
    const std::size_t labelBytes = std::strlen(label);
    // The label counts without its terminator: an 8-character label gives 8 + 32 = 40 bytes to
    // hash.
    const std::size_t inputBytes = labelBytes + kSealKeyBytes;
    auto* input = static_cast<unsigned char*>(AllocateSecret(inputBytes));
    if (input == nullptr) return false;
    std::memcpy(input, label, labelBytes);
    std::memcpy(input + labelBytes, key, kSealKeyBytes);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(input, inputBytes, digest);
    ReleaseSecret(input, inputBytes);
    // Keeps the first 16 of the 32 digest bytes.
    std::memcpy(name, digest, kKeyNameBytes);
    return true;
}

}  // namespace vorn
