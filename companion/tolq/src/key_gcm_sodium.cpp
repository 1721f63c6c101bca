// Precomputed AES-256-GCM states (libsodium's beforenm: the key schedule and
// the powers of H), one per ring key, in a table indexed by key id.
//
// Lifetime: a slot publishes its state through an atomic pointer. A call
// counts itself among the slot's users only while it loads the pointer and
// takes a reference on the state; whoever unpublishes a state waits until
// the slot has no such user and then gives up the slot's reference, so the
// last holder wipes and frees it. No lock on the call path, and a drop or a
// rotation in another thread never frees a state that a call is using.
// vorn's ring notice unpublishes every state whenever the ring changes; a
// state is also checked against the key bytes it was made from, so that no
// call ever uses a state of another key under the same id.
#include <openssl/crypto.h>
#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "gcm.h"
#include "key_gcm.h"
#include "tolq.h"
#include "vorn.h"

namespace tolq {
namespace {

static_assert(crypto_aead_aes256gcm_KEYBYTES == kKeyBytes, "AES-256");
static_assert(crypto_aead_aes256gcm_ABYTES == kTagBytes, "tag size");
static_assert(crypto_aead_aes256gcm_NPUBBYTES == 12, "96-bit nonces");

struct State {
    crypto_aead_aes256gcm_state gcm;
    unsigned char key[kKeyBytes];
    std::uint32_t keyId;
    std::atomic<std::uint32_t> refs;  // the slot's, while published, and each call's
};

State* MakeState(std::uint32_t keyId, const unsigned char* key) {
    void* block = PlimAllocSecretEx(sizeof(State));
    if (block == nullptr) return nullptr;
    // allocSecret gives whole pages, aligned beyond what the state needs.
    auto* state = new (block) State;
    state->keyId = keyId;
    std::memcpy(state->key, key, kKeyBytes);
    state->refs.store(1, std::memory_order_relaxed);
    crypto_aead_aes256gcm_beforenm(&state->gcm, key);
    return state;
}

void Unref(State* state) {
    if (state->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    state->~State();
    PlimFreeSecretEx(state, sizeof(State));  // wipes it
}

// Ids given out one after another: the keys in use at once fall in distinct
// slots. Two in use that share a slot still work, each remaking its state.
constexpr std::uint32_t kSlots = 64;

struct alignas(64) Slot {
    std::atomic<std::uint32_t> users{0};
    std::atomic<State*> state{nullptr};
};

// Whether the table below was made: a ring notice before makes none.
std::atomic<bool> gTableMade{false};

class StateTable {
public:
    StateTable() {
        PlimSetRingNoticeEx(&OnRingChanged);
        gTableMade.store(true);
    }
    ~StateTable() {
        PlimSetRingNoticeEx(nullptr);
        DropAll();
    }
    StateTable(const StateTable&) = delete;
    StateTable& operator=(const StateTable&) = delete;

    // The published state of this key with a reference taken, or null.
    State* Find(std::uint32_t keyId, const unsigned char* key) {
        Slot& slot = SlotOf(keyId);
        slot.users.fetch_add(1);
        State* state = slot.state.load();
        if (state != nullptr && (state->keyId != keyId || CRYPTO_memcmp(state->key, key, kKeyBytes) != 0)) {
            state = nullptr;
        }
        if (state != nullptr) state->refs.fetch_add(1, std::memory_order_relaxed);
        slot.users.fetch_sub(1, std::memory_order_release);
        return state;
    }

    // A new state of this key, published for later calls, with a reference
    // for this call; null for no memory.
    State* Make(std::uint32_t keyId, const unsigned char* key) {
        const std::uint64_t epoch = epoch_.load();
        State* state = MakeState(keyId, key);
        if (state == nullptr) return nullptr;
        state->refs.fetch_add(1, std::memory_order_relaxed);
        Slot& slot = SlotOf(keyId);
        Retire(slot, slot.state.exchange(state));
        // The ring changed while it was being made: it may be of a key gone.
        if (epoch_.load() != epoch) Unpublish(slot, state);
        return state;
    }

    std::size_t Held() const {
        std::size_t held = 0;
        for (const Slot& slot : slots_) held += slot.state.load() != nullptr ? 1 : 0;
        return held;
    }

    void DropAll() {
        epoch_.fetch_add(1);
        for (Slot& slot : slots_) Retire(slot, slot.state.exchange(nullptr));
    }

private:
    static void OnRingChanged();

    Slot& SlotOf(std::uint32_t keyId) { return slots_[keyId % kSlots]; }

    void Unpublish(Slot& slot, State* state) {
        State* expected = state;
        if (slot.state.compare_exchange_strong(expected, nullptr)) Retire(slot, state);
    }

    // Gives up the slot's reference on a state no longer published, once no
    // call can still be taking one on it.
    static void Retire(Slot& slot, State* state) {
        if (state == nullptr) return;
        while (slot.users.load(std::memory_order_acquire) != 0) std::this_thread::yield();
        Unref(state);
    }

    Slot slots_[kSlots];
    std::atomic<std::uint64_t> epoch_{0};
};

bool UsePrecomputed() {
    static const bool use = [] {
        const char* choice = std::getenv("TOLQ_GCM");
        if (choice != nullptr && std::strcmp(choice, "evp") == 0) return false;
        return sodium_init() >= 0 && crypto_aead_aes256gcm_is_available() == 1;
    }();
    return use;
}

// Made on first use; thread-safe as any function-local static.
StateTable& Table() {
    static StateTable table;
    return table;
}

void StateTable::OnRingChanged() {
    if (gTableMade.load()) Table().DropAll();
}

// A state of the key for one call; null when none could be made.
class Held {
public:
    Held(std::uint32_t keyId, const unsigned char* key) {
        StateTable& table = Table();
        state_ = table.Find(keyId, key);
        if (state_ == nullptr) state_ = table.Make(keyId, key);
    }
    ~Held() {
        if (state_ != nullptr) Unref(state_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    const crypto_aead_aes256gcm_state* get() const { return state_ != nullptr ? &state_->gcm : nullptr; }

private:
    State* state_;
};

}  // namespace

std::uint32_t KeySeal(std::uint32_t keyId, const unsigned char* key, const unsigned char* nonce,
                      const unsigned char* aad, std::size_t aadLen, const unsigned char* in, std::size_t len,
                      unsigned char* out, unsigned char* tag) {
    if (!UsePrecomputed()) return GcmSeal(key, nonce, aad, aadLen, in, len, out, tag);
    const Held held(keyId, key);
    if (held.get() == nullptr) return GcmSeal(key, nonce, aad, aadLen, in, len, out, tag);
    unsigned long long tagLen = 0;
    const int sealed = crypto_aead_aes256gcm_encrypt_detached_afternm(out, tag, &tagLen, in, len, aad, aadLen,
                                                                      nullptr, nonce, held.get());
    return sealed == 0 ? TOLQ_OK : TOLQ_E_CRYPTO;
}

std::uint32_t KeyOpen(std::uint32_t keyId, const unsigned char* key, const unsigned char* nonce,
                      const unsigned char* aad, std::size_t aadLen, const unsigned char* in, std::size_t len,
                      const unsigned char* tag, unsigned char* out) {
    if (!UsePrecomputed()) return GcmOpen(key, nonce, aad, aadLen, in, len, tag, out);
    const Held held(keyId, key);
    if (held.get() == nullptr) return GcmOpen(key, nonce, aad, aadLen, in, len, tag, out);
    const int opened =
        crypto_aead_aes256gcm_decrypt_detached_afternm(out, nullptr, in, len, tag, aad, aadLen, nonce, held.get());
    return opened == 0 ? TOLQ_OK : TOLQ_E_AUTH_FAILED;
}

const char* KeyGcmWay() { return UsePrecomputed() ? "precomputed" : "evp"; }

void DropKeyStates() {
    if (gTableMade.load()) Table().DropAll();
}

std::size_t KeyStatesHeld() { return gTableMade.load() ? Table().Held() : 0; }

}  // namespace tolq
