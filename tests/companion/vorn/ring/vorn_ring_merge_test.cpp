// vorn's merge of two rings of one ring id, compiled in from its source with
// the ring model: pure functions that vorn does not export. The services
// they call are plain memory and a fixed clock here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ring/key_ring.h"
#include "ring/merge.h"
#include "services.h"

namespace vorn {

const CallbackTable& Services() {
    static const CallbackTable table{};
    return table;
}
void Log(LogLevel, const char*, int, const char*, ...) {}
std::int64_t Now() { return 5000; }
void* Allocate(std::size_t count) { return std::calloc(1, count == 0 ? 1 : count); }
void Release(void* block, std::size_t) { std::free(block); }
void* AllocateSecret(std::size_t count) { return Allocate(count); }
void ReleaseSecret(void* block, std::size_t count) {
    if (block != nullptr) std::memset(block, 0, count);
    std::free(block);
}

}  // namespace vorn

namespace {

using vorn::KeyRing;

// A key: its id, the byte its bytes are made of, whether it is active, when it was made.
struct K {
    std::uint32_t id;
    unsigned char fill;
    bool active;
    std::int64_t created;
};

struct RingRow {
    std::uint64_t generation;
    std::vector<K> keys;
    std::vector<K> dropped;  // drop records of these keys
    const char* custody = "file:/a";
    std::int64_t period = 0;
};

vorn::Key MakeKey(const K& k) {
    vorn::Key key{};
    key.id = k.id;
    key.state = k.active ? vorn::kKeyActive : vorn::kKeyRetired;
    key.created = k.created;
    key.retired = k.active ? 0 : k.created + 1;
    std::memset(key.bytes, k.fill, sizeof key.bytes);
    return key;
}

// A ring with a home, made from a row of the table below.
struct Ring {
    explicit Ring(const RingRow& row) {
        EXPECT_EQ(vorn::AllocateRing(&ring, static_cast<std::uint32_t>(row.keys.size())), VORN_OK);
        for (std::size_t i = 0; i < row.keys.size(); ++i) ring.keys[i] = MakeKey(row.keys[i]);
        std::vector<vorn::DropRecord> records;
        for (const K& k : row.dropped) {
            vorn::DropRecord record{};
            record.id = k.id;
            EXPECT_TRUE(vorn::Fingerprint(MakeKey(k), record.fingerprint));
            records.push_back(record);
        }
        EXPECT_EQ(vorn::SetDropRecords(&ring, records.data(), static_cast<std::uint32_t>(records.size())), VORN_OK);
        ring.generation = row.generation;
        std::memset(ring.ringId, 0x11, sizeof ring.ringId);
        std::strcpy(ring.custody, row.custody);
        std::strcpy(ring.home, "host=db");
        std::strcpy(ring.ringName, "payments");
        ring.rotationPeriod = row.period;
        vorn::IndexRing(&ring);
    }
    ~Ring() { vorn::DropRing(&ring); }
    KeyRing ring{};
};

// A key of a merged ring: id, fill byte, active.
struct W {
    std::uint32_t id;
    unsigned char fill;
    bool active;
};

// What a merged ring holds, key by key; twins after.
struct Expected {
    std::vector<W> keys;
    std::vector<W> twins;
    std::vector<std::uint32_t> droppedIds;
};

void ExpectRing(const KeyRing& ring, const Expected& expected) {
    ASSERT_EQ(ring.count, expected.keys.size());
    for (std::size_t i = 0; i < expected.keys.size(); ++i) {
        EXPECT_EQ(ring.keys[i].id, expected.keys[i].id) << i;
        EXPECT_EQ(ring.keys[i].bytes[0], expected.keys[i].fill) << "key " << ring.keys[i].id;
        EXPECT_EQ(ring.keys[i].state == vorn::kKeyActive, expected.keys[i].active) << "key " << ring.keys[i].id;
    }
    ASSERT_EQ(ring.twinCount, expected.twins.size());
    for (std::size_t i = 0; i < expected.twins.size(); ++i) {
        EXPECT_EQ(ring.twins[i].id, expected.twins[i].id);
        EXPECT_EQ(ring.twins[i].bytes[0], expected.twins[i].fill);
        EXPECT_EQ(ring.twins[i].state, vorn::kKeyRetired);
    }
    ASSERT_EQ(ring.dropCount, expected.droppedIds.size());
    for (std::size_t i = 0; i < expected.droppedIds.size(); ++i) EXPECT_EQ(ring.drops[i].id, expected.droppedIds[i]);
}

struct MergeCase {
    const char* name;
    RingRow a;
    RingRow b;
    Expected merged;
};

TEST(RingMerge, HoldsBothRingsTheSameWhicheverHostMergesThem) {
    const MergeCase cases[] = {
        // A failover: the promoted row lacks A's keys 3 and 4; B made its own 3 after.
        {"fork",
         {4, {{1, 0xA1, false, 10}, {2, 0xA2, false, 20}, {3, 0xA3, false, 30}, {4, 0xA4, true, 40}}, {}},
         {3, {{1, 0xA1, false, 10}, {2, 0xA2, false, 20}, {3, 0xB3, true, 35}}, {}},
         {{{1, 0xA1, false}, {2, 0xA2, false}, {3, 0xA3, false}, {4, 0xA4, true}}, {{3, 0xB3, false}}, {}}},
        // Both made a key at the highest id: the earlier made is the key and active.
        {"both active under one id",
         {2, {{1, 0xA1, false, 10}, {2, 0xA2, true, 22}}, {}},
         {2, {{1, 0xA1, false, 10}, {2, 0xB2, true, 21}}, {}},
         {{{1, 0xA1, false}, {2, 0xB2, true}}, {{2, 0xA2, false}}, {}}},
        // A dropped key 1: a ring that still holds it does not bring it back.
        {"drop",
         {4, {{2, 0xA2, false, 20}, {3, 0xA3, true, 30}}, {{1, 0xA1, false, 10}}},
         {3, {{1, 0xA1, false, 10}, {2, 0xA2, false, 20}, {3, 0xA3, true, 30}}, {}},
         {{{2, 0xA2, false}, {3, 0xA3, true}}, {}, {1}}},
        // A drop record names a key by its bytes: another key under the same id stays.
        {"drop of one of two keys under an id",
         {4, {{2, 0xA2, false, 20}, {3, 0xA3, true, 30}}, {{1, 0xA1, false, 10}}},
         {3, {{1, 0xB1, false, 11}, {2, 0xA2, false, 20}, {3, 0xA3, true, 30}}, {}},
         {{{1, 0xB1, false}, {2, 0xA2, false}, {3, 0xA3, true}}, {}, {1}}},
        // A rotation on one side retired the key the other still has active.
        {"retired in one",
         {3, {{1, 0xA1, false, 10}, {2, 0xA2, true, 20}}, {}},
         {4, {{1, 0xA1, false, 10}, {2, 0xA2, false, 20}, {3, 0xA3, true, 30}}, {}},
         {{{1, 0xA1, false}, {2, 0xA2, false}, {3, 0xA3, true}}, {}, {}}},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ring a(c.a);
        Ring b(c.b);
        KeyRing ab{};
        KeyRing ba{};
        ASSERT_EQ(vorn::MergeRings(a.ring, b.ring, 5000, &ab), VORN_OK);
        ASSERT_EQ(vorn::MergeRings(b.ring, a.ring, 5000, &ba), VORN_OK);
        ExpectRing(ab, c.merged);
        ExpectRing(ba, c.merged);
        EXPECT_EQ(ab.generation, (c.a.generation > c.b.generation ? c.a.generation : c.b.generation) + 1);
        EXPECT_TRUE(vorn::SameContent(ab, ba));
        // Merged again with either side, nothing more is added.
        EXPECT_EQ(vorn::Lacks(ab, a.ring), 0u);
        EXPECT_EQ(vorn::Lacks(ab, b.ring), 0u);
        KeyRing again{};
        ASSERT_EQ(vorn::MergeRings(ab, a.ring, 5000, &again), VORN_OK);
        EXPECT_TRUE(vorn::SameContent(again, ab));
        vorn::DropRing(&again);
        vorn::DropRing(&ab);
        vorn::DropRing(&ba);
    }
}

TEST(RingMerge, KeepsTheCustodyAndPeriodOfTheNewerRingAndIdsAboveEveryOneGivenOut) {
    Ring newer({5, {{1, 0xA1, false, 10}, {2, 0xA2, true, 20}}, {{3, 0xA3, false, 30}}, "file:/new", 60});
    Ring older({4, {{1, 0xA1, true, 10}}, {}, "file:/old", 0});
    KeyRing merged{};
    ASSERT_EQ(vorn::MergeRings(older.ring, newer.ring, 5000, &merged), VORN_OK);
    EXPECT_STREQ(merged.custody, "file:/new");
    EXPECT_EQ(merged.rotationPeriod, 60);
    EXPECT_EQ(vorn::HighestKeyId(merged), 3u) << "a dropped id is never given out again";
    EXPECT_EQ(vorn::ActiveKey(merged)->id, 2u);
    EXPECT_FALSE(merged.custodyIdentity);
    vorn::DropRing(&merged);
    // A fleet that names its key file by several paths stays one, whichever side knew it.
    for (KeyRing* side : {&older.ring, &newer.ring}) {
        older.ring.custodyIdentity = false;
        newer.ring.custodyIdentity = false;
        side->custodyIdentity = true;
        ASSERT_EQ(vorn::MergeRings(older.ring, newer.ring, 5000, &merged), VORN_OK);
        EXPECT_TRUE(merged.custodyIdentity) << (side == &older.ring ? "the older" : "the newer");
        vorn::DropRing(&merged);
    }
}

TEST(RingMerge, TellsWhatARowLacksOfTheCache) {
    Ring cache({4, {{1, 0xA1, false, 10}, {2, 0xA2, true, 20}}, {}});
    Ring same({4, {{1, 0xA1, false, 10}, {2, 0xA2, true, 20}}, {}});
    Ring dropped({5, {{2, 0xA2, true, 20}}, {{1, 0xA1, false, 10}}});
    Ring otherBytes({5, {{1, 0xA1, false, 10}, {2, 0xB2, true, 20}}, {}});
    Ring older({3, {{1, 0xA1, false, 10}, {2, 0xA2, true, 20}}, {}});
    EXPECT_EQ(vorn::Lacks(same.ring, cache.ring), 0u);
    EXPECT_FALSE(vorn::NeedsMerge(same.ring, cache.ring));
    EXPECT_EQ(vorn::Lacks(dropped.ring, cache.ring), 0u) << "a drop record stands for the key";
    EXPECT_FALSE(vorn::SameContent(dropped.ring, cache.ring));
    EXPECT_EQ(vorn::Lacks(otherBytes.ring, cache.ring), 2u);
    EXPECT_TRUE(vorn::NeedsMerge(otherBytes.ring, cache.ring));
    EXPECT_TRUE(vorn::NeedsMerge(older.ring, cache.ring)) << "merged forward";
    EXPECT_TRUE(vorn::SameContent(older.ring, cache.ring));
}

TEST(RingMerge, ADropOfAnIdTakesItsTwinsAndLeavesARecordOfEach) {
    Ring ring({6, {{1, 0xA1, false, 10}, {2, 0xA2, false, 20}, {3, 0xA3, true, 30}}, {}});
    ASSERT_EQ(vorn::AllocateExtras(&ring.ring, 1, 0), VORN_OK);
    ring.ring.twins[0] = MakeKey({2, 0xB2, false, 21});
    vorn::IndexRing(&ring.ring);
    const std::uint32_t drop[] = {2};
    std::uint32_t removed = 0;
    KeyRing next{};
    ASSERT_EQ(vorn::MakeRingWithout(ring.ring, drop, 1, &next, &removed), VORN_OK);
    EXPECT_EQ(removed, 1u);
    ExpectRing(next, {{{1, 0xA1, false}, {3, 0xA3, true}}, {}, {2, 2}});
    EXPECT_EQ(vorn::FindTwin(next, 2, 0), nullptr);
    // Merged with a host that still holds both keys under 2, neither comes back.
    KeyRing merged{};
    ASSERT_EQ(vorn::MergeRings(next, ring.ring, 5000, &merged), VORN_OK);
    ExpectRing(merged, {{{1, 0xA1, false}, {3, 0xA3, true}}, {}, {2, 2}});
    vorn::DropRing(&merged);
    vorn::DropRing(&next);
    // A ring without a home keeps no record: it is nobody else's to merge.
    ring.ring.home[0] = '\0';
    ASSERT_EQ(vorn::MakeRingWithout(ring.ring, drop, 1, &next, &removed), VORN_OK);
    EXPECT_EQ(next.dropCount, 0u);
    vorn::DropRing(&next);
}

}  // namespace
