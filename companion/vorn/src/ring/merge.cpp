/*
 * Merges two key rings into a new one and tells whether two rings differ. Keys and twins of both
 * become entries known by id and fingerprint; these are sorted, stripped of dropped keys, folded
 * where both rings hold the same key, and sorted again by age, so that the earliest key of each id
 * lands among the keys and the others among the twins. The key at the highest remaining id becomes
 * the active one. The comparisons use the same entries through FirstLacking. The input rings are
 * not changed, but must outlive the entries, which point into them.
 */
#include "ring/merge.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "services.h"

namespace vorn {
namespace {

// A key of either ring, told by id and fingerprint. Its bytes stay where
// they are, in key memory; this holds nothing secret.
struct Entry {
    const Key* key;
    std::uint32_t id;
    std::uint8_t state;
    std::int64_t created;
    std::int64_t retired;
    unsigned char fingerprint[kFingerprintBytes];
};

// Brings copies of one key next to each other for folding, and is the order that the binary search
// in FirstLacking relies on.
bool ByIdThenPrint(const Entry& a, const Entry& b) {
    return a.id != b.id ? a.id < b.id : std::memcmp(a.fingerprint, b.fingerprint, kFingerprintBytes) < 0;
}

bool SameKey(const Entry& a, const Entry& b) {
    return a.id == b.id && std::memcmp(a.fingerprint, b.fingerprint, kFingerprintBytes) == 0;
}

// The earliest made first, so that every host names the same key of an id.
bool ByIdThenAge(const Entry& a, const Entry& b) {
    if (a.id != b.id) return a.id < b.id;
    if (a.created != b.created) return a.created < b.created;
    return std::memcmp(a.fingerprint, b.fingerprint, kFingerprintBytes) < 0;
}

// The keys and twins of the rings given, fingerprinted, in memory from Allocate.
class Entries {
public:
    Entries(const KeyRing* const* rings, int count) {
        // Room for every key and twin is counted first, which is why Add checks no bound.
        for (int r = 0; r < count; ++r) capacity_ += rings[r]->count + rings[r]->twinCount;
        entries_ = capacity_ == 0 ? nullptr : static_cast<Entry*>(Allocate(sizeof(Entry) * capacity_));
        ok_ = capacity_ == 0 || entries_ != nullptr;
        for (int r = 0; ok_ && r < count; ++r) {
            for (std::uint32_t i = 0; ok_ && i < rings[r]->count; ++i) Add(rings[r]->keys[i]);
            for (std::uint32_t i = 0; ok_ && i < rings[r]->twinCount; ++i) Add(rings[r]->twins[i]);
        }
    }
    // Frees by capacity, not by size, because Resize may have lowered the size since.
    ~Entries() { Release(entries_, sizeof(Entry) * capacity_); }
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;

    bool Ok() const { return ok_; }
    Entry* begin() { return entries_; }
    Entry* end() { return entries_ + size_; }
    std::size_t Size() const { return size_; }
    void Resize(std::size_t size) { size_ = size; }

private:
    void Add(const Key& key) {
        Entry& entry = entries_[size_++];
        entry.key = &key;
        entry.id = key.id;
        entry.state = key.state;
        entry.created = key.created;
        entry.retired = key.retired;
        // A failed fingerprint stops both loops of the constructor, so the entries may be used
        // only when Ok is true.
        ok_ = Fingerprint(key, entry.fingerprint);
    }

    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    Entry* entries_ = nullptr;
    bool ok_ = false;
};

// One entry for each key held by both: the earliest creation, retired when
// either retired it, at the earliest retirement known.
void Fold(Entry* kept, const Entry& other) {
    // A key created at 100 and active in one ring, created at 120 and retired at 500 in the other,
    // folds to created 100, retired at 500. A retirement of 0 means unknown and does not replace a
    // known time.
    if (other.created < kept->created) kept->created = other.created;
    if (other.state == kKeyRetired) {
        kept->state = kKeyRetired;
        if (other.retired != 0 && (kept->retired == 0 || other.retired < kept->retired)) kept->retired = other.retired;
    }
}

// The ring whose custody and period the merge keeps, the same for (a, b) and (b, a).
const KeyRing& Base(const KeyRing& a, const KeyRing& b) {
    // The higher generation wins, then the custody text that sorts first, then the longer period.
    // If all three are equal, either ring gives the same custody and period.
    if (a.generation != b.generation) return a.generation > b.generation ? a : b;
    const int order = std::strcmp(a.custody, b.custody);
    if (order != 0) return order < 0 ? a : b;
    return a.rotationPeriod >= b.rotationPeriod ? a : b;
}

// The id of the first entry of other that ring's entries lack (dropped
// counting as held when drops is set).
std::uint32_t FirstLacking(const KeyRing& ring, const KeyRing& other, bool dropsCover) {
    const KeyRing* mine[] = {&ring};
    const KeyRing* theirs[] = {&other};
    Entries held(mine, 1);
    Entries wanted(theirs, 1);
    if (!held.Ok() || !wanted.Ok()) return UINT32_MAX;
    std::sort(held.begin(), held.end(), ByIdThenPrint);
    for (const Entry& entry : wanted) {
        if (std::binary_search(held.begin(), held.end(), entry, ByIdThenPrint)) continue;
        if (dropsCover && DropRecorded(ring, entry.id, entry.fingerprint)) continue;
        return entry.id;
    }
    // Drop records must match too, whatever dropsCover says: a ring that has not heard of a drop
    // lacks something even if it holds every key.
    for (std::uint32_t i = 0; i < other.dropCount; ++i) {
        if (!DropRecorded(ring, other.drops[i].id, other.drops[i].fingerprint)) return other.drops[i].id;
    }
    return 0;
}

}  // namespace

std::uint32_t MergeRings(const KeyRing& a, const KeyRing& b, std::int64_t now, KeyRing* merged) {
    const std::uint64_t newer = a.generation < b.generation ? b.generation : a.generation;
    // The merge takes the next generation, which has to fit a signed 64-bit number.
    if (newer >= static_cast<std::uint64_t>(INT64_MAX)) return VORN_E_RING_FULL;
    // Drop records first: they say which keys stay gone.
    KeyRing records{};
    const std::uint32_t dropTotal = a.dropCount + b.dropCount;
    auto* all = dropTotal == 0 ? nullptr : static_cast<DropRecord*>(Allocate(sizeof(DropRecord) * dropTotal));
    if (dropTotal != 0 && all == nullptr) return VORN_E_NO_MEMORY;
    if (a.dropCount != 0) std::memcpy(all, a.drops, sizeof(DropRecord) * a.dropCount);
    if (b.dropCount != 0) std::memcpy(all + a.dropCount, b.drops, sizeof(DropRecord) * b.dropCount);
    std::uint32_t status = SetDropRecords(&records, all, dropTotal);
    Release(all, sizeof(DropRecord) * dropTotal);
    if (status != VORN_OK) return status;

    const KeyRing* both[] = {&a, &b};
    Entries entries(both, 2);
    if (!entries.Ok()) {
        DropRing(&records);
        return VORN_E_NO_MEMORY;
    }
    std::sort(entries.begin(), entries.end(), ByIdThenPrint);
    std::size_t kept = 0;
    for (Entry& entry : entries) {
        // A drop recorded by either ring wins over a key that the other still holds.
        if (DropRecorded(records, entry.id, entry.fingerprint)) continue;
        if (kept > 0 && SameKey(entries.begin()[kept - 1], entry)) {
            Fold(&entries.begin()[kept - 1], entry);
            continue;
        }
        // Compacts in place: kept never passes the entry being read, so nothing unread is
        // overwritten.
        entries.begin()[kept++] = entry;
    }
    entries.Resize(kept);
    std::sort(entries.begin(), entries.end(), ByIdThenAge);
    // Each distinct id gives one key and every further entry a twin: ids 1, 2, 2 give two keys and
    // one twin.
    std::uint32_t keyCount = 0;
    for (std::size_t i = 0; i < kept; ++i) {
        if (i == 0 || entries.begin()[i].id != entries.begin()[i - 1].id) ++keyCount;
    }
    const std::size_t twinCount = kept - keyCount;
    // No key is left when the drop records cover them all; such a ring would have no active key,
    // so it is refused.
    if (keyCount == 0 || keyCount > kMaxKeys || twinCount > kMaxTwins) {
        DropRing(&records);
        return keyCount == 0 ? VORN_E_STORE_DAMAGED : VORN_E_RING_FULL;
    }
    status = AllocateRing(merged, keyCount);
    // No room is asked for drop records, because the array in records is handed to merged below.
    // From then on merged owns it, and records must not be dropped.
    if (status == VORN_OK) status = AllocateExtras(merged, static_cast<std::uint32_t>(twinCount), 0);
    if (status != VORN_OK) {
        DropRing(&records);
        DropRing(merged);
        return status;
    }
    merged->drops = records.drops;
    merged->dropCount = records.dropCount;
    std::uint32_t key = 0;
    std::uint32_t twin = 0;
    for (std::size_t i = 0; i < kept; ++i) {
        const Entry& entry = entries.begin()[i];
        // With ids 1, 2, 2 and keyCount 2, the second entry raises key to 2 and becomes active;
        // the third has the same id, so it goes to the twins and cannot be active.
        const bool first = i == 0 || entry.id != entries.begin()[i - 1].id;
        Key& out = first ? merged->keys[key++] : merged->twins[twin++];
        std::memcpy(out.bytes, entry.key->bytes, VORN_KEY_BYTES);
        out.id = entry.id;
        out.created = entry.created;
        out.state = entry.state;
        out.retired = entry.retired;
        const bool active = first && key == keyCount;  // the key at the highest id
        if (active) {
            // Set even if a ring had retired this key, since the merged ring needs one active key.
            out.state = kKeyActive;
            out.retired = 0;
        } else if (out.state == kKeyActive) {
            // After a fork each ring may bring its own active key. The one that loses the place is
            // retired as of now, as no earlier time is known.
            out.state = kKeyRetired;
            out.retired = now;
        }
    }
    const KeyRing& base = Base(a, b);
    // Above both inputs, so the merged ring counts as newer than either.
    merged->generation = newer + 1;
    std::memcpy(merged->ringId, a.ringId, kRingIdBytes);
    merged->rotationPeriod = base.rotationPeriod;
    std::memcpy(merged->custody, base.custody, sizeof merged->custody);
    std::memcpy(merged->home, a.home, sizeof merged->home);
    std::memcpy(merged->ringName, a.ringName, sizeof merged->ringName);
    // May lie above every key left when the newest ids were dropped. It has to be set before
    // IndexRing, which keeps a higher value, so that those ids are not given out again.
    merged->highestId = a.highestId > b.highestId ? a.highestId : b.highestId;
    merged->custodyIdentity = a.custodyIdentity || b.custodyIdentity;
    IndexRing(merged);
    return VORN_OK;
}

std::uint32_t Lacks(const KeyRing& ring, const KeyRing& other) { return FirstLacking(ring, other, true); }

// Asks in both directions, and without letting drops cover keys: a key held by one ring and
// dropped by the other is a difference. Generation, custody, period and key states are not
// compared.
bool SameContent(const KeyRing& a, const KeyRing& b) {
    return FirstLacking(a, b, false) == 0 && FirstLacking(b, a, false) == 0;
}

// A row at generation 7 against a cache at 5 still needs a merge if the cache holds a key or drop
// record that the row lacks. A row behind the cache needs one even with equal content.
bool NeedsMerge(const KeyRing& row, const KeyRing& cache) {
    return row.generation < cache.generation || Lacks(row, cache) != 0;
}

}  // namespace vorn
