#include "gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>

#include "cipher_format.h"
#include "tolq.h"

namespace tolq {
namespace {

// Contexts that are set up for one direction once and then only given a key
// and a nonce per call: making a context, naming the cipher again and
// freeing it cost two heap calls and more time than the sealing itself.
// A context goes back holding a key schedule of zeros, never a real key.
// The pool has no per-thread storage, so it needs nothing from a thread
// that ends, and it is emptied when the library is unloaded.
class ContextPool {
public:
    explicit ContextPool(int encrypt) : encrypt_(encrypt) {
        OPENSSL_init_crypto(0, nullptr);
        cipher_ = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    }
    ~ContextPool() {
        for (Slot& slot : slots_) EVP_CIPHER_CTX_free(slot.ctx.exchange(nullptr));
        EVP_CIPHER_free(cipher_);
    }
    ContextPool(const ContextPool&) = delete;
    ContextPool& operator=(const ContextPool&) = delete;

    // A context of this pool's direction without a key, or null.
    EVP_CIPHER_CTX* Take() {
        for (Slot& slot : slots_) {
            if (slot.ctx.load(std::memory_order_relaxed) == nullptr) continue;
            if (EVP_CIPHER_CTX* ctx = slot.ctx.exchange(nullptr, std::memory_order_acquire)) return ctx;
        }
        if (cipher_ == nullptr) return nullptr;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        if (ctx != nullptr && EVP_CipherInit_ex2(ctx, cipher_, nullptr, nullptr, encrypt_, nullptr) != 1) {
            EVP_CIPHER_CTX_free(ctx);
            return nullptr;
        }
        return ctx;
    }

    // Wipes the key out of a context from Take and keeps it for the next
    // call; one that cannot be wiped so is freed, which wipes it too.
    void Give(EVP_CIPHER_CTX* ctx) {
        static const unsigned char kNoKey[kKeyBytes] = {};
        if (EVP_CipherInit_ex2(ctx, nullptr, kNoKey, nullptr, encrypt_, nullptr) == 1) {
            for (Slot& slot : slots_) {
                EVP_CIPHER_CTX* empty = nullptr;
                if (slot.ctx.compare_exchange_strong(empty, ctx, std::memory_order_release)) return;
            }
        }
        EVP_CIPHER_CTX_free(ctx);
    }

private:
    // More than the threads that seal at once in any host we know of; beyond
    // them, a context is made and freed per call as before.
    static constexpr int kSlots = 64;
    struct alignas(64) Slot {
        std::atomic<EVP_CIPHER_CTX*> ctx{nullptr};
    };
    Slot slots_[kSlots];
    EVP_CIPHER* cipher_;
    const int encrypt_;
};

// Made on first use, after OpenSSL has set up its own exit handler, so they
// are destroyed before OpenSSL cleans up (exit handlers run in reverse
// order). Function-local statics are made once even with many threads.
ContextPool& Sealers() {
    static ContextPool pool(1);
    return pool;
}
ContextPool& Openers() {
    static ContextPool pool(0);
    return pool;
}

// A context from a pool for one scope.
class Context {
public:
    explicit Context(ContextPool& pool) : pool_(pool), ctx_(pool.Take()) {}
    ~Context() {
        if (ctx_ != nullptr) pool_.Give(ctx_);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    EVP_CIPHER_CTX* get() const { return ctx_; }

private:
    ContextPool& pool_;
    EVP_CIPHER_CTX* ctx_;
};

}  // namespace

std::uint32_t GcmSeal(const unsigned char* key, const unsigned char* nonce, const unsigned char* aad,
                      std::size_t aadLen, const unsigned char* in, std::size_t len, unsigned char* out,
                      unsigned char* tag) {
    Context ctx(Sealers());
    if (ctx.get() == nullptr) return TOLQ_E_CRYPTO;
    int n = 0;
    // Our lengths stay below kMaxPlainBytes, so they fit an int.
    const bool ok =
        EVP_EncryptInit_ex2(ctx.get(), nullptr, key, nonce, nullptr) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad, static_cast<int>(aadLen)) == 1 &&
        (len == 0 || EVP_EncryptUpdate(ctx.get(), out, &n, in, static_cast<int>(len)) == 1) &&
        EVP_EncryptFinal_ex(ctx.get(), out + len, &n) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) == 1;
    return ok ? TOLQ_OK : TOLQ_E_CRYPTO;
}

std::uint32_t GcmOpen(const unsigned char* key, const unsigned char* nonce, const unsigned char* aad,
                      std::size_t aadLen, const unsigned char* in, std::size_t len, const unsigned char* tag,
                      unsigned char* out) {
    Context ctx(Openers());
    if (ctx.get() == nullptr) return TOLQ_E_CRYPTO;
    int n = 0;
    const bool ready =
        EVP_DecryptInit_ex2(ctx.get(), nullptr, key, nonce, nullptr) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad, static_cast<int>(aadLen)) == 1 &&
        (len == 0 || EVP_DecryptUpdate(ctx.get(), out, &n, in, static_cast<int>(len)) == 1) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                            const_cast<unsigned char*>(tag)) == 1;
    if (!ready) return TOLQ_E_CRYPTO;
    // Final is where the tag is checked; it fails for any changed byte.
    return EVP_DecryptFinal_ex(ctx.get(), out + len, &n) == 1 ? TOLQ_OK : TOLQ_E_AUTH_FAILED;
}

}  // namespace tolq
