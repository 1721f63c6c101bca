// The writes of a ring with a home: a first ring's join, a rewrite built
// from the row, and the operator's push and pull (home_sync.h). Each is one
// transaction on the row, and reaches the files only after its commit.

#include "home_sync.h"

#include <climits>
#include <cstring>

#include "fingerprint_cache.h"
#include "home/row_open.h"
#include "home_sync_shared.h"
#include "library_state.h"
#include "locks.h"
#include "ring/merge.h"
#include "services.h"
#include "store/format.h"
#include "store_session.h"

namespace vorn {
namespace {

// The store lock that a write gave back while it asked its home, taken
// again for the files. Another process here may have written them meanwhile
// (its write on the row waited for ours, so its ring holds ours): the files
// only move forward. True when ours go to the files; false with *newer
// holding the files' ring when theirs is at least as new, or with nothing
// when the lock is not to be had.
bool RetakeForFiles(StoreLock* held, const Fingerprints before, std::uint64_t generation, KeyRing* newer) {
    if (!held->Retake()) {
        VORN_LOG(kLogError, "key ring home: the store lock could not be taken again after the write (status "
                            "0x%X); the files catch up at the next look", held->Refusal());
        return false;
    }
    Fingerprints now;
    TakeFingerprints(now);
    if (std::memcmp(now, before, sizeof now) == 0) return true;
    const std::uint32_t read = LoadStore(Paths(), LoadMode::kReadOnly, newer, nullptr, nullptr, gState.ring.custody);
    if (read == VORN_OK && newer->generation >= generation) return false;
    DropRing(newer);
    return true;
}

// Writes ring into the row of the open transaction and commits it; a failure
// ends the transaction, so the row keeps what it held. *bytes (the caller's
// to ReleaseSecret) holds the store as written, for the cache.
std::uint32_t WriteRingAndCommit(const char* name, bool insert, const KeyRing& ring, unsigned char** bytes,
                                 std::size_t* size) {
    std::uint32_t status = EncodeRing(ring, bytes, size);
    if (status == VORN_OK) status = WriteRow(name, insert, ring.ringId, ring.generation, *bytes, *size);
    if (status == VORN_OK) return CommitRowWrite();
    EndRowWrite();
    return status;
}

}  // namespace

std::uint32_t JoinHome(KeyRing* fresh, const CacheWriter& keep) {
    const RingNameParts parts = NameOf(*fresh);
    unsigned char* mine = nullptr;
    std::size_t mineLen = 0;
    std::uint32_t status = EncodeRing(*fresh, &mine, &mineLen);
    if (status != VORN_OK) return status;
    // One transaction from the offer until the cache holds the ring: a host
    // whose files fail (a full disk) commits no row, which would otherwise
    // stay sealed under a key that its failed initialisation throws away.
    HomeRow row{};
    bool inserted = false;
    status = BeginRowWrite(fresh->home, parts.name, &row);
    if (status == VORN_OK && !row.present) {
        status = OfferRow(parts.name, fresh->ringId, fresh->generation, mine, mineLen, &row, &inserted);
    }
    ReleaseSecret(mine, mineLen);
    char shown[256];
    if (status != VORN_OK) {
        EndRowWrite();
        if (status == VORN_E_HOME_UNREACHABLE) {
            VORN_LOG(kLogError, "key ring home %s, ring %s: cannot be reached and there is no cache; no key ring is "
                                "made", Shown(*fresh, shown), fresh->ringName);
        } else {
            VORN_LOG(kLogError, "key ring home %s, ring %s: turned this host away (status 0x%X) and there is no "
                                "cache; no key ring is made", Shown(*fresh, shown), fresh->ringName, status);
        }
        return status;
    }
    KeyRing theirs{};
    status = row.present && row.store != nullptr ? OpenRowBytes(row, *fresh, &theirs) : VORN_E_HOME_MISSING;
    if (status != VORN_OK) {
        EndRowWrite();
        DropRow(&row);
        VORN_LOG(kLogError, "key ring home %s, ring %s: the row cannot be taken (status 0x%X); no key ring is made",
                 Shown(*fresh, shown), fresh->ringName, status);
        return status;
    }
    if (!inserted) {
        VORN_LOG(kLogInfo, "key ring home %s, ring %s: another host made the ring first; its ring is taken, "
                           "generation %llu, and ours is thrown away", Shown(*fresh, shown), fresh->ringName,
                 static_cast<unsigned long long>(theirs.generation));
    }
    // Another host's ring comes with its texts: ours go into the cache.
    unsigned char* ours = nullptr;
    std::size_t oursLen = 0;
    status = KeepOurTexts(&theirs, *fresh, row) ? VORN_OK : EncodeRing(theirs, &ours, &oursLen);
    bool kept = false;
    if (status == VORN_OK) {
        status = ours != nullptr ? keep(ours, oursLen, &kept) : keep(row.store, row.storeLen, &kept);
    }
    ReleaseSecret(ours, oursLen);
    const std::uint64_t generation = row.generation;
    DropRow(&row);
    if (status != VORN_OK && !kept) {
        EndRowWrite();
        DropRing(&theirs);
        VORN_LOG(kLogError, "key ring home %s, ring %s: the cache could not take the ring (status 0x%X); %s",
                 Shown(*fresh, shown), fresh->ringName, status,
                 inserted ? "our ring is not left in the row" : "the row is left as it is");
        return status;
    }
    // A cache that holds the ring in one copy is a cache the next
    // initialisation opens (it restores the other): the row goes with it.
    // Another host's row was committed before ours was read, and a commit
    // whose answer was lost may have been made: only a row without our ring
    // fails the join.
    std::uint32_t committed = CommitRowWrite();
    if (committed != VORN_OK && !inserted) committed = VORN_OK;
    if (committed != VORN_OK) {
        HomeRow now{};
        if (ReadRow(fresh->home, parts.name, INT64_MAX, &now) == VORN_OK && now.present &&
            now.generation == generation && std::memcmp(now.ringId, theirs.ringId, kRingIdBytes) == 0) {
            committed = VORN_OK;
        }
        DropRow(&now);
    }
    if (committed != VORN_OK) {
        DropRing(&theirs);
        VORN_LOG(kLogError, "key ring home %s, ring %s: the row could not be committed; the cache keeps the ring, "
                            "which is served from it, and PlimHomePushEx puts it in the row if it is not there",
                 Shown(*fresh, shown), fresh->ringName);
        return committed;
    }
    if (status != VORN_OK) {
        DropRing(&theirs);
        return status;
    }
    NoteRowRead(generation);
    gRow.status = VORN_OK;
    ReplaceRing(fresh, &theirs);
    return VORN_OK;
}

std::uint32_t RewriteAtHome(const char* call, const char* undone, KeyRing* cache, const RingMaker& make,
                            const RingAnnouncer& announce, StoreLock* held, const char* moving) {
    char shown[256];
    // Nothing of the machine's is held across the network: a start or a
    // write of another process here goes on while this one waits on its home.
    Fingerprints before;
    TakeFingerprints(before);
    held->Release();
    ApplyConfigured(cache);
    const RingNameParts parts = NameOf(*cache);
    HomeRow row{};
    KeyRing current{};
    std::uint32_t status = VORN_OK;
    for (bool again = false;; again = true) {
        status = BeginRowWrite(cache->home, parts.name, &row);
        if (status == VORN_OK) {
            NoteRowRead(row.generation);
            status = CheckRow(row, *cache, &current, moving);
            if (status == VORN_OK && current.keys == nullptr) status = VORN_E_HOME_DAMAGED;
        }
        // A table found missing ends the transaction it was asked in: a new
        // one makes the table again, and reads the row as it is now.
        if (status != VORN_E_HOME_MISSING || again || gState.readOnly) break;
        EndRowWrite();
        DropRow(&row);
    }
    // A row gone while this host holds the ring: the write puts it back, built
    // from the cache, in the same transaction (an insert, which fails when
    // another host's row is there by now; the next look merges with it).
    const bool insert = status == VORN_E_HOME_MISSING && !gState.readOnly && cache->keys != nullptr;
    if (insert) {
        VORN_LOG(kLogWarning, "key ring home %s, ring %s: the row is gone (a purged table, or a dump restored "
                              "without it); this write puts the cache back there, generation %llu",
                 Shown(*cache, shown), cache->ringName, static_cast<unsigned long long>(cache->generation));
        status = VORN_OK;
    }
    if (status != VORN_OK) {
        EndRowWrite();
        NoteRowStatus(status, *cache, "serving");
        VORN_LOG(kLogError, "%s: the key ring's home refuses the write (status 0x%X); not %s", call, status, undone);
        DropRow(&row);
        DropRing(cache);
        return status;
    }
    NoteRowStatus(VORN_OK, *cache, "serving");
    if (insert) ReplaceRing(&current, cache);
    // The write is built from both rings: it never loses a key either holds.
    const bool merge = !insert && NeedsMerge(current, *cache);
    if (merge) {
        KeyRing both{};
        status = MergeRings(*cache, current, Now(), &both);
        if (status != VORN_OK) {
            EndRowWrite();
            VORN_LOG(kLogError, "%s: the home's row and the cache could not be merged (status 0x%X); not %s", call,
                     status, undone);
            DropRow(&row);
            DropRing(&current);
            DropRing(cache);
            return status;
        }
        VORN_LOG(kLogWarning, "key ring home %s, ring %s: the row (generation %llu, %u keys) lacked keys or drop "
                              "records of the cache (generation %llu, %u keys), or was older: merged into generation "
                              "%llu, %u keys, %u twins, %u drop records", Shown(*cache, shown), cache->ringName,
                 static_cast<unsigned long long>(current.generation), current.count,
                 static_cast<unsigned long long>(cache->generation), cache->count,
                 static_cast<unsigned long long>(both.generation), both.count, both.twinCount, both.dropCount);
        ReplaceRing(&current, &both);
    }
    const bool rowNewer = !insert && (current.generation > cache->generation || !SameContent(current, *cache));
    const bool sameTexts = insert || KeepOurTexts(&current, *cache, row);
    DropRing(cache);
    KeyRing next{};
    status = make(&current, &next);
    // The merge or the ring put back is written alone when the call changes nothing.
    if (status == VORN_OK && next.keys == nullptr && (merge || insert)) ReplaceRing(&next, &current);
    if (status != VORN_OK || next.keys == nullptr) {
        EndRowWrite();
        KeyRing newer{};
        if (status == VORN_OK && rowNewer && RetakeForFiles(held, before, current.generation, &newer)) {
            WriteTaken(row, current, sameTexts);
        }
        if (newer.keys != nullptr) ReplaceRing(&current, &newer);
        DropRow(&row);
        if (status == VORN_OK) Adopt(&current);
        DropRing(&current);
        return status;
    }
    DropRing(&current);
    DropRow(&row);
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    status = WriteRingAndCommit(parts.name, insert, next, &bytes, &size);
    if (status != VORN_OK) {
        VORN_LOG(kLogError, "%s: the key ring's home did not take the write (status 0x%X); not %s", call, status,
                 undone);
        ReleaseSecret(bytes, size);
        DropRing(&next);
        return status;
    }
    NoteRowRead(next.generation);
    NoteDigest(bytes, size);
    // Committed: the row holds the ring now, so it is the ring from here on,
    // even when the cache cannot follow (the next read brings it up).
    KeyRing newer{};
    bool primaryWritten = false;
    const bool ours = RetakeForFiles(held, before, next.generation, &newer);
    status = ours ? SaveEncoded(Paths(), bytes, size, &primaryWritten) : VORN_OK;
    ReleaseSecret(bytes, size);
    announce(next);
    // The files' newer ring, when they hold one, is what they and memory hold.
    const bool known = newer.keys != nullptr || (ours && status == VORN_OK);
    {
        RingLock lock;
        InstallRing(newer.keys != nullptr ? &newer : &next);
    }
    DropRing(&next);
    DropRing(&newer);
    KeepFingerprints(known);
    return status;
}

std::uint32_t PushToHome(std::uint32_t* what) {
    *what = VORN_HOME_PUSH_NOTHING;
    StoreLock storeLock;
    if (!storeLock.Usable()) return storeLock.Refusal();
    KeyRing cache{};
    std::uint32_t status = LoadStore(Paths(), LoadMode::kRestore, &cache, nullptr, nullptr, gState.ring.custody);
    if (status != VORN_OK) return status;
    ApplyConfigured(&cache);
    const RingNameParts parts = NameOf(cache);
    HomeRow row{};
    status = BeginRowWrite(cache.home, parts.name, &row);
    if (status != VORN_OK) {
        DropRing(&cache);
        return status;
    }
    KeyRing fromRow{};
    const std::uint32_t found = CheckRow(row, cache, &fromRow);
    const std::uint64_t rowGeneration = row.present ? row.generation : 0;
    const bool needsMerge = found == VORN_OK && fromRow.keys != nullptr && NeedsMerge(fromRow, cache);
    DropRing(&fromRow);
    DropRow(&row);
    char shown[256];
    // Any row this host cannot open is the operator's to replace: damaged,
    // older, of another ring, or in a custody or of a header that does not
    // open here (a custody text changed and the checksum made again). Only a
    // home that did not answer, or no memory, leaves it.
    const bool replaceable = found != VORN_OK && !AwayStatus(found) && found != VORN_E_NO_MEMORY;
    if (found != VORN_OK && !replaceable) {
        EndRowWrite();
        DropRing(&cache);
        return found;
    }
    if (found == VORN_OK && needsMerge) {
        // A row that opens is merged, never replaced: push loses none of its keys.
        EndRowWrite();
        status = RewriteAtHome("PlimHomePushEx", "merged", &cache, [](KeyRing*, KeyRing*) { return VORN_OK; },
                               [](const KeyRing&) {}, &storeLock);
        if (status == VORN_OK) *what = VORN_HOME_PUSH_MERGED;
        return status;
    }
    if (found == VORN_OK) {
        EndRowWrite();
        VORN_LOG(kLogInfo, "PlimHomePushEx: the row of home %s, ring %s, holds this ring at generation %llu or "
                           "newer; left as it is", Shown(cache, shown), cache.ringName,
                 static_cast<unsigned long long>(cache.generation));
        Adopt(&cache);
        return VORN_OK;
    }
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    const bool insert = found == VORN_E_HOME_MISSING;
    if (!insert) {
        // One above both: every host, the ones that read the replaced row's
        // generation too, sees the pushed ring as newer than anything before
        // it, and no two stores share a generation. A row's generation no
        // ring reaches is not followed.
        const std::uint64_t above = rowGeneration > cache.generation ? rowGeneration : cache.generation;
        cache.generation = above < static_cast<std::uint64_t>(INT64_MAX) ? above + 1 : cache.generation + 1;
    }
    status = WriteRingAndCommit(parts.name, insert, cache, &bytes, &size);
    if (status == VORN_OK) {
        *what = insert ? VORN_HOME_PUSH_CREATED : VORN_HOME_PUSH_REPLACED;
        NoteRowRead(cache.generation);
        NoteRowStatus(VORN_OK, cache, "serving");
        VORN_LOG(kLogWarning, "PlimHomePushEx: the row of home %s, ring %s, %s from the cache, generation %llu",
                 Shown(cache, shown), cache.ringName, insert ? "made" : "replaced",
                 static_cast<unsigned long long>(cache.generation));
        NoteDigest(bytes, size);
        // The files take the same bytes, so that row and cache are one copy.
        bool primaryWritten = false;
        status = SaveEncoded(Paths(), bytes, size, &primaryWritten);
        KeepFingerprints(status == VORN_OK);
    }
    ReleaseSecret(bytes, size);
    Adopt(&cache);
    return status;
}

std::uint32_t PullFromHome() {
    ApplyConfigured(&gState.ring);
    HomeRow row{};
    std::uint32_t status = ReadRow(gState.ring.home, NameOf(gState.ring).name, 0, &row);
    if (status != VORN_OK) return status;
    KeyRing fromRow{};
    status = row.present && row.store != nullptr ? OpenRowBytes(row, gState.ring, &fromRow) : VORN_E_HOME_MISSING;
    if (status == VORN_OK) {
        StoreLock storeLock;
        const bool same = KeepOurTexts(&fromRow, gState.ring, row);
        status = storeLock.Usable() ? WriteTaken(row, fromRow, same) : storeLock.Refusal();
        if (status == VORN_OK) {
            NoteRowRead(row.generation);
            NoteRowStatus(VORN_OK, fromRow, "serving");
            NoteDigest(row.store, row.storeLen);
            VORN_LOG(kLogWarning, "PlimHomePullEx: the cache replaced by the home's row, generation %llu (was %llu)",
                     static_cast<unsigned long long>(fromRow.generation),
                     static_cast<unsigned long long>(gState.ring.generation));
            const std::uint32_t lost = Lacks(fromRow, gState.ring);
            if (lost != 0) {
                VORN_LOG(kLogWarning, "PlimHomePullEx: the row lacks keys the cache held (key %u among them): they "
                                      "are gone from this host, and texts under them no longer open here", lost);
            }
            {
                RingLock lock;
                InstallRing(&fromRow);
            }
            KeepFingerprints(true);
        }
    }
    DropRing(&fromRow);
    DropRow(&row);
    return status;
}

}  // namespace vorn
