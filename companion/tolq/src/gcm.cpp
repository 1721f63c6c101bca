#include "gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "cipher_format.h"
#include "tolq.h"

namespace tolq {
namespace {

// Fetching the cipher looks it up in the provider store; once is enough.
// The holder is made on first use, after OpenSSL has set up its own exit
// handler, so it is destroyed before OpenSSL cleans up (exit handlers run in
// reverse order). Function-local statics are made once even with many threads.
class CipherHolder {
public:
    CipherHolder() {
        OPENSSL_init_crypto(0, nullptr);
        cipher_ = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    }
    ~CipherHolder() { EVP_CIPHER_free(cipher_); }
    CipherHolder(const CipherHolder&) = delete;
    CipherHolder& operator=(const CipherHolder&) = delete;
    const EVP_CIPHER* get() const { return cipher_; }

private:
    EVP_CIPHER* cipher_;
};

const EVP_CIPHER* Aes256Gcm() {
    static CipherHolder holder;
    return holder.get();
}

class Context {
public:
    Context() : ctx_(EVP_CIPHER_CTX_new()) {}
    ~Context() { EVP_CIPHER_CTX_free(ctx_); }  // also wipes the key schedule
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    EVP_CIPHER_CTX* get() const { return ctx_; }

private:
    EVP_CIPHER_CTX* ctx_;
};

}  // namespace

std::uint32_t GcmSeal(const unsigned char* key, const unsigned char* nonce, const unsigned char* aad,
                      std::size_t aadLen, const unsigned char* in, std::size_t len, unsigned char* out,
                      unsigned char* tag) {
    const EVP_CIPHER* cipher = Aes256Gcm();
    Context ctx;
    if (cipher == nullptr || ctx.get() == nullptr) return TOLQ_E_CRYPTO;
    int n = 0;
    // Our lengths stay below kMaxPlainBytes, so they fit an int.
    const bool ok =
        EVP_EncryptInit_ex2(ctx.get(), cipher, key, nonce, nullptr) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad, static_cast<int>(aadLen)) == 1 &&
        (len == 0 || EVP_EncryptUpdate(ctx.get(), out, &n, in, static_cast<int>(len)) == 1) &&
        EVP_EncryptFinal_ex(ctx.get(), out + len, &n) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) == 1;
    return ok ? TOLQ_OK : TOLQ_E_CRYPTO;
}

std::uint32_t GcmOpen(const unsigned char* key, const unsigned char* nonce, const unsigned char* aad,
                      std::size_t aadLen, const unsigned char* in, std::size_t len, const unsigned char* tag,
                      unsigned char* out) {
    const EVP_CIPHER* cipher = Aes256Gcm();
    Context ctx;
    if (cipher == nullptr || ctx.get() == nullptr) return TOLQ_E_CRYPTO;
    int n = 0;
    const bool ready =
        EVP_DecryptInit_ex2(ctx.get(), cipher, key, nonce, nullptr) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad, static_cast<int>(aadLen)) == 1 &&
        (len == 0 || EVP_DecryptUpdate(ctx.get(), out, &n, in, static_cast<int>(len)) == 1) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                            const_cast<unsigned char*>(tag)) == 1;
    if (!ready) return TOLQ_E_CRYPTO;
    // Final is where the tag is checked; it fails for any changed byte.
    return EVP_DecryptFinal_ex(ctx.get(), out + len, &n) == 1 ? TOLQ_OK : TOLQ_E_AUTH_FAILED;
}

}  // namespace tolq
