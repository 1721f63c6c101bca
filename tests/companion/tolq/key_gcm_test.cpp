// tolq's precomputed AES-GCM states, compiled in from their source: made on
// a key's first use, one per key, wiped whenever the ring changes, and never
// freed under a call that uses one while another thread rotates, drops or
// releases the ring.
#include <sodium.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "gcm.h"
#include "key_gcm.h"
#include "vorn_fixture.h"

namespace {

constexpr unsigned char kHeader[23] = {1, 0, 9};
constexpr unsigned char kNonce[12] = {7, 7, 7};

class KeyGcmTest : public VornTest {
protected:
    // Seals under keyId's key, which vorn gave after KeyStatesEpoch returned
    // epoch, and opens again; false on any failure.
    static bool RoundTrip(uint64_t epoch, uint32_t keyId, const unsigned char* key) {
        const unsigned char plain[100] = {'p'};
        unsigned char sealed[sizeof plain + tolq::kTagBytes], back[sizeof plain];
        return tolq::KeySeal(epoch, keyId, key, kNonce, kHeader, sizeof kHeader, plain, sizeof plain, sealed,
                             sealed + sizeof plain) == TOLQ_OK &&
               tolq::KeyOpen(epoch, keyId, key, kNonce, kHeader, sizeof kHeader, sealed, sizeof plain,
                             sealed + sizeof plain, back) == TOLQ_OK &&
               std::memcmp(back, plain, sizeof plain) == 0;
    }
    // The same, for a key vorn gave since the ring last changed.
    static bool RoundTrip(uint32_t keyId, const unsigned char* key) {
        return RoundTrip(tolq::KeyStatesEpoch(), keyId, key);
    }
};

TEST_F(KeyGcmTest, AStateIsMadeOncePerKeyAndWipedWhenTheRingChangesOrGoes) {
    ASSERT_GE(sodium_init(), 0);
    if (crypto_aead_aes256gcm_is_available() != 1) {
        GTEST_SKIP() << "this processor lacks AES-NI or PCLMUL, without which there are no precomputed states";
    }
    ASSERT_STREQ(tolq::KeyGcmWay(), "precomputed") << "TOLQ_GCM=evp in the environment keeps tolq on EVP";
    ASSERT_EQ(Init(), VORN_OK);
    uint32_t first = 0, second = 0;
    unsigned char key[VORN_KEY_BYTES];
    ASSERT_EQ(PlimGetActiveKeyEx(&first, key), VORN_OK);
    ASSERT_TRUE(RoundTrip(first, key));
    ASSERT_TRUE(RoundTrip(first, key));
    EXPECT_EQ(tolq::KeyStatesHeld(), 1u);

    // A different key under the same id (another ring's) never uses the state of the first.
    unsigned char other[VORN_KEY_BYTES];
    std::memcpy(other, key, sizeof other);
    other[0] ^= 1;
    const unsigned char plain[16] = {'q'};
    unsigned char byOther[sizeof plain + tolq::kTagBytes], byEvp[sizeof byOther];
    ASSERT_EQ(tolq::KeySeal(tolq::KeyStatesEpoch(), first, other, kNonce, kHeader, sizeof kHeader, plain, sizeof plain,
                            byOther, byOther + sizeof plain),
              TOLQ_OK);
    ASSERT_EQ(tolq::GcmSeal(other, kNonce, kHeader, sizeof kHeader, plain, sizeof plain, byEvp, byEvp + sizeof plain),
              TOLQ_OK);
    EXPECT_EQ(std::memcmp(byOther, byEvp, sizeof byOther), 0);
    ASSERT_TRUE(RoundTrip(first, key));

    ASSERT_EQ(PlimRotateKeyEx(&second), VORN_OK);
    EXPECT_EQ(tolq::KeyStatesHeld(), 0u) << "a rotation replaces the ring";
    ASSERT_EQ(PlimGetKeyEx(second, key), VORN_OK);
    ASSERT_TRUE(RoundTrip(second, key));
    ASSERT_EQ(PlimGetKeyEx(first, key), VORN_OK);
    ASSERT_TRUE(RoundTrip(first, key));
    EXPECT_EQ(tolq::KeyStatesHeld(), 2u);

    // A call that had the key before the drop still seals and opens, through
    // EVP: no state is made of a key the ring no longer has.
    const uint64_t beforeDrop = tolq::KeyStatesEpoch();
    unsigned char gone[VORN_KEY_BYTES];
    ASSERT_EQ(PlimGetKeyEx(first, gone), VORN_OK);
    uint32_t dropped = 0;
    ASSERT_EQ(PlimDropKeysEx(&first, 1, &dropped), VORN_OK);
    ASSERT_EQ(dropped, 1u);
    EXPECT_EQ(tolq::KeyStatesHeld(), 0u) << "the dropped key's state outlived it";
    ASSERT_TRUE(RoundTrip(beforeDrop, first, gone));
    EXPECT_EQ(tolq::KeyStatesHeld(), 0u) << "a state was made of a dropped key";
    std::memset(gone, 0, sizeof gone);
    ASSERT_EQ(PlimGetKeyEx(second, key), VORN_OK);
    ASSERT_TRUE(RoundTrip(second, key));
    EXPECT_EQ(tolq::KeyStatesHeld(), 1u);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    EXPECT_EQ(tolq::KeyStatesHeld(), 0u) << "a state outlived the ring";
    std::memset(key, 0, sizeof key);
}

TEST_F(KeyGcmTest, CallsRacingRotationsDropsAndReleasesAlwaysSealAndOpenRight) {
    ASSERT_EQ(Init(), VORN_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, rounds{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            unsigned char key[VORN_KEY_BYTES];
            while (!stop.load()) {
                uint32_t id = 0;
                const uint64_t epoch = tolq::KeyStatesEpoch();
                // The key may be gone or the ring closed by now: only a wrong result counts.
                if (PlimGetActiveKeyEx(&id, key) != VORN_OK) continue;
                if (!RoundTrip(epoch, id, key)) failures++;
                rounds++;
            }
            std::memset(key, 0, sizeof key);
        });
    }
    bool changed = true;
    for (int i = 0; i < 30 && changed; ++i) {
        uint32_t id = 0, dropped = 0;
        changed = PlimRotateKeyEx(&id) == VORN_OK;
        const uint32_t old = id - 1;
        changed = changed && PlimDropKeysEx(&old, 1, &dropped) == VORN_OK && dropped == 1;
        if (changed && i % 10 == 9) changed = PlimFinalizeEx() == VORN_OK && Init() == VORN_OK;
        std::this_thread::yield();
    }
    EXPECT_TRUE(changed) << "a rotation, drop or reload failed";
    while (changed && rounds.load() < 200) std::this_thread::yield();
    stop = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
