// A key's life: active, retired by a rotation, dropped for good; the keys as
// listed; the rotation period, kept in the store and acted on at
// initialisation and at an encryption; and stores of the older formats.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "craft_store.h"
#include "vorn_fixture.h"

namespace {

using Bytes_t = std::vector<unsigned char>;

// Drives vorn through rotations, drops and rotation periods, and checks each result in the ring,
// in the bytes of both store files and in whether older texts still decrypt. Most tests finalise
// and initialise again midway, so that what they then see was read from the files and not left in
// memory. Old or overdue keys come from crafted stores that Place writes before Init, or from
// short periods and real waiting.
class KeyLifecycle : public VornTest {
protected:
    // Asks twice: the first call has no room and is refused, but still sets the count, which sizes
    // the buffer for the second.
    static std::vector<PlimKeyInfo> Keys() {
        uint32_t count = 0;
        EXPECT_EQ(PlimListKeysEx(nullptr, 0, &count), VORN_E_BAD_ARGUMENT) << "a ring is never empty";
        std::vector<PlimKeyInfo> keys(count);
        EXPECT_EQ(PlimListKeysEx(keys.data(), count, &count), VORN_OK);
        keys.resize(count);
        return keys;
    }

    static uint32_t Rotate() {
        uint32_t id = 0;
        EXPECT_EQ(PlimRotateKeyEx(&id), VORN_OK);
        return id;
    }

    // Hands back the status unchecked, because tests expect refusals as well as successes.
    static uint32_t Drop(std::vector<uint32_t> ids, uint32_t* dropped = nullptr) {
        return PlimDropKeysEx(ids.data(), static_cast<uint32_t>(ids.size()), dropped);
    }

    static uint32_t ActiveId() {
        uint32_t id = 0;
        unsigned char key[VORN_KEY_BYTES];
        EXPECT_EQ(PlimGetActiveKeyEx(&id, key), VORN_OK);
        return id;
    }

    static Bytes_t KeyBytes(uint32_t id) {
        Bytes_t key(VORN_KEY_BYTES);
        EXPECT_EQ(PlimGetKeyEx(id, key.data()), VORN_OK) << id;
        return key;
    }

    static bool Holds(const Bytes_t& file, const Bytes_t& part) {
        return std::search(file.begin(), file.end(), part.begin(), part.end()) != file.end();
    }

    static std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

    // Both copies get the same bytes, so the outcome does not depend on which of them is read.
    // Call it while vorn is finalised or before Init, so that the next Init loads these files.
    void Place(const Bytes_t& store) {
        testsupport::WriteFileBytes(primary_, store);
        testsupport::WriteFileBytes(backup_, store);
    }

    // What the tolq status of a text under a dropped key is.
    static std::string Dropped() { return "status " + std::to_string(TOLQ_E_KEY_DROPPED); }
};

TEST_F(KeyLifecycle, KeysAreListedWithTheirStatesAndTimesAndSurviveARestart) {
    ASSERT_EQ(Init(), VORN_OK);
    const std::int64_t start = Now();
    Rotate();
    Rotate();
    std::vector<PlimKeyInfo> keys = Keys();
    ASSERT_EQ(keys.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(keys[i].keyId, i + 1);
        EXPECT_EQ(keys[i].state, i == 2 ? VORN_KEY_ACTIVE : VORN_KEY_RETIRED);
        // Key 1 was made inside Init, before start was read, so the clock may have moved on a
        // second between them; hence the slack of one.
        EXPECT_GE(keys[i].created, start - 1);
        EXPECT_LE(keys[i].created, Now());
    }
    EXPECT_EQ(keys[2].retired, 0);
    // A key is retired when the next is made.
    EXPECT_GE(keys[0].retired, keys[0].created);
    // Equal times are allowed: the rotations follow each other at once and can fall in the same
    // second.
    EXPECT_LE(keys[0].retired, keys[1].created);
    EXPECT_LE(keys[1].retired, keys[2].created);

    PlimKeyInfo one{};
    uint32_t count = 0;
    EXPECT_EQ(PlimListKeysEx(&one, 1, &count), VORN_E_BAD_ARGUMENT);
    EXPECT_EQ(count, 3u) << "the count tells the caller how many to make room for";

    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    const std::vector<PlimKeyInfo> again = Keys();
    ASSERT_EQ(again.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(again[i].retired, keys[i].retired) << "the retirement time is kept in the store";
        EXPECT_EQ(again[i].created, keys[i].created);
    }
}

// A store written before retirement times, periods and drops existed opens
// as it was, and its next write is in today's format, every key kept.
TEST_F(KeyLifecycle, AStoreOfTheFirstFormatOpensAndIsRewrittenInTodaysFormat) {
    Place(testsupport::CraftStore({1, 2, 3}, 4));
    ASSERT_EQ(Init(), VORN_OK);
    const std::vector<PlimKeyInfo> keys = Keys();
    ASSERT_EQ(keys.size(), 3u);
    // The first format holds no retirement time, so the one listed is derived from the next key's
    // creation.
    EXPECT_EQ(keys[0].retired, keys[1].created) << "retired when the next key was made";
    EXPECT_EQ(keys[2].state, VORN_KEY_ACTIVE);
    int64_t period = -1;
    ASSERT_EQ(PlimGetRotationPeriodEx(&period), VORN_OK);
    EXPECT_EQ(period, 0);
    // Crafted keys are recognised by their first byte, 31 times the id: 62 for key 2 and 93 for
    // key 3.
    EXPECT_EQ(KeyBytes(2)[0], static_cast<unsigned char>(2 * 31));

    // The rotation is the write that converts the file. It adds a fourth key, so the expected size
    // below runs to where a record of index 4, counted from zero, would start, plus the checksum.
    EXPECT_EQ(Rotate(), 4u);
    const Bytes_t rewritten = Bytes(primary_);
    EXPECT_EQ(rewritten[4], 3) << "format version";
    EXPECT_EQ(rewritten.size(), testsupport::KeyRecordAt(4) + testsupport::kStoreChecksum);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    for (uint32_t id = 1; id <= 3; ++id) EXPECT_EQ(KeyBytes(id)[0], static_cast<unsigned char>(id * 31)) << id;
}

TEST_F(KeyLifecycle, ADroppedKeyLeavesBothFilesAndMemoryAndItsIdIsNeverGivenOutAgain) {
    ASSERT_EQ(Init(), VORN_OK);
    const Bytes_t first = Encrypt("under key 1");
    const Bytes_t firstKey = KeyBytes(1);
    Rotate();
    const Bytes_t second = Encrypt("under key 2");
    Rotate();
    const Bytes_t third = Encrypt("under key 3");
    // Shows that the search does find a key present in the file; without this, the two negative
    // checks after the drop would prove nothing.
    ASSERT_TRUE(Holds(Bytes(primary_), firstKey));

    uint32_t dropped = 0;
    ASSERT_EQ(Drop({1}, &dropped), VORN_OK);
    EXPECT_EQ(dropped, 1u);
    EXPECT_FALSE(Holds(Bytes(primary_), firstKey));
    EXPECT_FALSE(Holds(Bytes(backup_), firstKey));
    EXPECT_EQ(Decrypt(first), Dropped());
    EXPECT_EQ(Decrypt(second), "under key 2");
    EXPECT_EQ(Decrypt(third), "under key 3");

    // Dropped already: nothing to do, nothing written.
    const Bytes_t before = Bytes(primary_);
    ASSERT_EQ(Drop({1}, &dropped), VORN_OK);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(Bytes(primary_), before);

    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Decrypt(first), Dropped()) << "dropped for good, not only in this process";
    EXPECT_EQ(Rotate(), 4u);
    // With every key below it gone, the ids given out still count.
    ASSERT_EQ(Drop({2, 3}, &dropped), VORN_OK);
    EXPECT_EQ(dropped, 2u);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Keys().size(), 1u);
    EXPECT_EQ(Rotate(), 5u);
    // Key 2 is no longer in the ring, yet its text is still reported as dropped, even after a
    // restart.
    EXPECT_EQ(Decrypt(second), Dropped());
}

TEST_F(KeyLifecycle, ADropThatNamesTheActiveKeyOrAnIdNeverGivenOutChangesNothing) {
    ASSERT_EQ(Init(), VORN_OK);
    Rotate();
    const Bytes_t before = Bytes(primary_);
    struct Case {
        const char* name;
        std::vector<uint32_t> ids;
        uint32_t status;
    };
    // Key 1 is retired and key 2 active. Key 1 could be dropped alone, so the first two cases show
    // that one bad id refuses the whole request and key 1 stays.
    const Case cases[] = {
        {"the active key", {1, 2}, VORN_E_ACTIVE_KEY},
        {"an id above the highest", {1, 3}, VORN_E_UNKNOWN_KEY},
        {"id 0", {0}, VORN_E_UNKNOWN_KEY},
    };
    for (const Case& c : cases) {
        // Starts at a value other than 0, so that the 0 expected below must have been written by
        // the refused call.
        uint32_t dropped = 7;
        EXPECT_EQ(Drop(c.ids, &dropped), c.status) << c.name;
        EXPECT_EQ(dropped, 0u) << c.name;
        EXPECT_EQ(Bytes(primary_), before) << c.name;
        EXPECT_EQ(Keys().size(), 2u) << c.name;
    }
    EXPECT_EQ(PlimDropKeysEx(nullptr, 1, nullptr), VORN_E_BAD_ARGUMENT);
}

TEST_F(KeyLifecycle, ThePeriodIsKeptInTheStoreAndAnOverdueKeyIsReplacedOnceAtInitialisation) {
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(PlimSetRotationPeriodEx(-1), VORN_E_BAD_ARGUMENT);
    ASSERT_EQ(PlimSetRotationPeriodEx(3600), VORN_OK);
    EXPECT_EQ(ActiveId(), 1u) << "setting a period makes no key";
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    int64_t period = 0;
    ASSERT_EQ(PlimGetRotationPeriodEx(&period), VORN_OK);
    EXPECT_EQ(period, 3600);
    EXPECT_EQ(Info().keyCount, 1u) << "a young key is kept";
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);

    // The active key made two hours ago: overdue.
    const std::int64_t now = Now();
    // Key 2 is 7200 seconds old against a period of 3600, so Init must replace it.
    Place(testsupport::CraftLifecycleStore({{1, now - 9000, now - 7200}, {2, now - 7200, 0}}, 5, 3600, 2));
    ASSERT_EQ(Init(), VORN_OK);
    std::vector<PlimKeyInfo> keys = Keys();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[2].keyId, 3u);
    EXPECT_EQ(keys[2].state, VORN_KEY_ACTIVE);
    // Its retirement is the moment of replacement, not the earlier moment when its period ran out,
    // which was now - 3600.
    EXPECT_GE(keys[1].retired, now);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Info().keyCount, 3u) << "the new key is young";

    ASSERT_EQ(PlimSetRotationPeriodEx(0), VORN_OK);
    ASSERT_EQ(PlimFinalizeEx(), VORN_OK);
    // This key is as old as the one replaced above, 7200 seconds, but the store's period is 0, so
    // its age must not matter.
    Place(testsupport::CraftLifecycleStore({{1, now - 7200, 0}}, 5, 0, 1));
    ASSERT_EQ(Init(), VORN_OK);
    EXPECT_EQ(Info().keyCount, 1u) << "without a period no key is old";
}

// A long-running process replaces an overdue key at its next encryption, and
// looks at the files for it at most once a minute.
TEST_F(KeyLifecycle, ARunningProcessReplacesAnOverdueKeyAtItsNextEncryptionAndLooksOnlyOnceAMinute) {
    ASSERT_EQ(Init(), VORN_OK);
    const Bytes_t before = Encrypt("before the period passed");
    ASSERT_EQ(PlimSetRotationPeriodEx(3), VORN_OK);
    testsupport::ResetCounts();
    // The counts were reset just before, so the zero below covers this request for the active key.
    EXPECT_EQ(ActiveId(), 1u);
    EXPECT_EQ(Count(testsupport::kOpenStream), 0) << "a young key costs no file access";
    // Key 1 was made before the period was set, so after 3.1 seconds it is past its 3 seconds even
    // when times are counted in whole seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    const Bytes_t after = Encrypt("after it passed");
    EXPECT_EQ(ActiveId(), 2u);
    EXPECT_EQ(Info().keyCount, 2u);
    EXPECT_EQ(Decrypt(before), "before the period passed");
    EXPECT_EQ(Decrypt(after), "after it passed");

    // Key 2 is overdue three seconds later too, but the next look is a minute away.
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    // Reset after the wait, so that the count covers just the hundred encryptions and the request
    // for the active key. One look at the files among them would show as an opened stream.
    testsupport::ResetCounts();
    for (int i = 0; i < 100; ++i) Encrypt("within the minute");
    EXPECT_EQ(ActiveId(), 2u);
    EXPECT_EQ(Count(testsupport::kOpenStream), 0);
}

// Threads that encrypt on while the key falls due make one new key between
// them, and every text they made decrypts.
TEST_F(KeyLifecycle, ThreadsEncryptingAsTheKeyFallsDueMakeOneNewKey) {
    ASSERT_EQ(Init(), VORN_OK);
    ASSERT_EQ(PlimSetRotationPeriodEx(1), VORN_OK);
    constexpr int kThreads = 4;
    // Sized before the threads start and never resized, so each thread can append to its own inner
    // vector without a lock.
    std::vector<std::vector<Bytes_t>> texts(kThreads);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &texts, &stop] {
            while (!stop.load()) {
                texts[t].push_back(Encrypt("thread " + std::to_string(t)));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    // In 2.5 seconds the period of 1 second passes twice, so a second new key would show here if
    // the looks were not limited.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    stop = true;
    // All threads must have ended before their texts are read below.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(Info().keyCount, 2u) << "one look a minute, so one new key";
    for (int t = 0; t < kThreads; ++t) {
        // A thread that made no text would otherwise pass the loop below unchecked.
        ASSERT_FALSE(texts[t].empty());
        for (const Bytes_t& text : texts[t]) EXPECT_EQ(Decrypt(text), "thread " + std::to_string(t));
    }
}

}  // namespace
