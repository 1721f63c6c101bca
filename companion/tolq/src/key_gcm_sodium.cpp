// Precomputed AES-256-GCM states (libsodium's beforenm: the key schedule and
// the powers of H), one per ring key, in a table indexed by key id.
//
// Lifetime: a state is made, published and freed only under the table's
// mutex, and freed only when the ring changes (vorn's ring notice, which vorn
// calls under its own lock before a release completes), so that the key
// memory goes back through the services that gave it. A call counts itself
// among its slot's users from loading the state until it is done with it; the
// notice unpublishes each state and waits until its slot has no user before
// freeing it. A call does not count itself while it waits for the mutex, so
// the two never wait on each other. No lock on the call path once a key's
// state is made.
//
// A state is made only if the ring has not changed since the call read the
// table's epoch, before it asked vorn for the key: a state of a key that is
// gone is never published. It is also checked against the key bytes it was
// made from, so that no call ever uses a state of another key under the same
// id; keys that meet in a slot already taken go through EVP.
#include <openssl/crypto.h>
#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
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
};

State* MakeState(std::uint32_t keyId, const unsigned char* key) {
    void* block = PlimAllocSecretEx(sizeof(State));
    if (block == nullptr) return nullptr;
    // allocSecret gives whole pages, aligned beyond what the state needs.
    auto* state = new (block) State;
    state->keyId = keyId;
    std::memcpy(state->key, key, kKeyBytes);
    crypto_aead_aes256gcm_beforenm(&state->gcm, key);
    return state;
}

void FreeState(State* state) {
    state->~State();
    PlimFreeSecretEx(state, sizeof(State));  // wipes it
}

// Ids given out one after another: the keys in use at once fall in distinct slots.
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
    // At exit vorn and the host may be gone already: the states are wiped,
    // and their pages go with the process.
    ~StateTable() {
        PlimSetRingNoticeEx(nullptr);
        for (Slot& slot : slots_) {
            if (State* state = slot.state.exchange(nullptr)) OPENSSL_cleanse(state, sizeof(State));
        }
    }
    StateTable(const StateTable&) = delete;
    StateTable& operator=(const StateTable&) = delete;

    std::uint64_t Epoch() const { return epoch_.load(); }

    // The published state of this key, with the call counted among the
    // slot's users until Leave; or null.
    State* Enter(std::uint32_t keyId, const unsigned char* key) {
        Slot& slot = SlotOf(keyId);
        slot.users.fetch_add(1);
        State* state = slot.state.load();
        if (state != nullptr && state->keyId == keyId && CRYPTO_memcmp(state->key, key, kKeyBytes) == 0) {
            return state;
        }
        slot.users.fetch_sub(1, std::memory_order_release);
        return nullptr;
    }

    void Leave(std::uint32_t keyId) { SlotOf(keyId).users.fetch_sub(1, std::memory_order_release); }

    // Makes and publishes this key's state and enters it; null when the ring
    // changed since epoch, the slot holds another key's state, or no memory.
    State* MakeAndEnter(std::uint64_t epoch, std::uint32_t keyId, const unsigned char* key) {
        const std::lock_guard<std::mutex> lock(changes_);
        if (epoch_.load() != epoch) return nullptr;
        // Another call may have made it while this one waited.
        if (State* state = Enter(keyId, key)) return state;
        Slot& slot = SlotOf(keyId);
        if (slot.state.load() != nullptr) return nullptr;
        State* state = MakeState(keyId, key);
        if (state == nullptr) return nullptr;
        slot.users.fetch_add(1);
        slot.state.store(state);
        return state;
    }

    std::size_t Held() const {
        std::size_t held = 0;
        for (const Slot& slot : slots_) held += slot.state.load() != nullptr ? 1 : 0;
        return held;
    }

    void DropAll() {
        const std::lock_guard<std::mutex> lock(changes_);
        epoch_.fetch_add(1);
        for (Slot& slot : slots_) {
            State* state = slot.state.exchange(nullptr);
            if (state == nullptr) continue;
            // The calls that entered it are only sealing or opening.
            while (slot.users.load(std::memory_order_acquire) != 0) std::this_thread::yield();
            FreeState(state);
        }
    }

private:
    static void OnRingChanged();

    Slot& SlotOf(std::uint32_t keyId) { return slots_[keyId % kSlots]; }

    Slot slots_[kSlots];
    std::atomic<std::uint64_t> epoch_{0};
    std::mutex changes_;  // making, publishing and freeing states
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
    Held(std::uint64_t epoch, std::uint32_t keyId, const unsigned char* key) : keyId_(keyId) {
        StateTable& table = Table();
        state_ = table.Enter(keyId, key);
        if (state_ == nullptr) state_ = table.MakeAndEnter(epoch, keyId, key);
    }
    ~Held() {
        if (state_ != nullptr) Table().Leave(keyId_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    const crypto_aead_aes256gcm_state* get() const { return state_ != nullptr ? &state_->gcm : nullptr; }

private:
    std::uint32_t keyId_;
    State* state_;
};

}  // namespace

std::uint32_t KeySeal(std::uint64_t epoch, std::uint32_t keyId, const unsigned char* key, const unsigned char* nonce,
                      const unsigned char* aad, std::size_t aadLen, const unsigned char* in, std::size_t len,
                      unsigned char* out, unsigned char* tag) {
    if (!UsePrecomputed()) return GcmSeal(key, nonce, aad, aadLen, in, len, out, tag);
    const Held held(epoch, keyId, key);
    if (held.get() == nullptr) return GcmSeal(key, nonce, aad, aadLen, in, len, out, tag);
    unsigned long long tagLen = 0;
    const int sealed = crypto_aead_aes256gcm_encrypt_detached_afternm(out, tag, &tagLen, in, len, aad, aadLen,
                                                                      nullptr, nonce, held.get());
    return sealed == 0 ? TOLQ_OK : TOLQ_E_CRYPTO;
}

std::uint32_t KeyOpen(std::uint64_t epoch, std::uint32_t keyId, const unsigned char* key, const unsigned char* nonce,
                      const unsigned char* aad, std::size_t aadLen, const unsigned char* in, std::size_t len,
                      const unsigned char* tag, unsigned char* out) {
    if (!UsePrecomputed()) return GcmOpen(key, nonce, aad, aadLen, in, len, tag, out);
    const Held held(epoch, keyId, key);
    if (held.get() == nullptr) return GcmOpen(key, nonce, aad, aadLen, in, len, tag, out);
    const int opened =
        crypto_aead_aes256gcm_decrypt_detached_afternm(out, nullptr, in, len, tag, aad, aadLen, nonce, held.get());
    return opened == 0 ? TOLQ_OK : TOLQ_E_AUTH_FAILED;
}

const char* KeyGcmWay() { return UsePrecomputed() ? "precomputed" : "evp"; }

std::uint64_t KeyStatesEpoch() { return UsePrecomputed() ? Table().Epoch() : 0; }

std::size_t KeyStatesHeld() { return gTableMade.load() ? Table().Held() : 0; }

}  // namespace tolq
