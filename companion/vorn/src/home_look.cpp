// A look at the ring's home: the row read when it changed, and a newer one
// taken, an older one merged forward, a missing one given the cache
// (home_sync_shared.h).

#include "home_sync_shared.h"

#include <cstring>

#include "fingerprint_cache.h"
#include "home/row_open.h"
#include "home_sync.h"
#include "library_state.h"
#include "locks.h"
#include "ring/merge.h"
#include "services.h"
#include "store/format.h"
#include "store_session.h"

namespace vorn {
namespace {

// Both files to bytes, primary first; the caller holds the store lock.
std::uint32_t WriteCache(const unsigned char* bytes, std::size_t size) {
    if (gState.readOnly) return VORN_OK;  // the ring is taken in memory; a writer brings the files up
    bool primaryWritten = false;
    const std::uint32_t status = SaveEncoded(Paths(), bytes, size, &primaryWritten);
    if (status != VORN_OK) VORN_LOG(kLogError, "the key-store cache could not take the home's ring (status 0x%X)", status);
    return status;
}

}  // namespace

std::uint32_t WriteTaken(const HomeRow& row, const KeyRing& ring, bool same) {
    if (same) return WriteCache(row.store, row.storeLen);
    if (gState.readOnly) return VORN_OK;
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    std::uint32_t status = EncodeRing(ring, &bytes, &size);
    if (status == VORN_OK) status = WriteCache(bytes, size);
    ReleaseSecret(bytes, size);
    return status;
}

void KeepFingerprints(bool known) {
    Fingerprints now;
    TakeFingerprints(now);
    RecordFingerprints(now, known);
}

namespace {

// A row that differs from the ring in memory, under the store lock. One that
// holds everything the files hold and is not older goes into the files
// (unless they hold it already: another process here took it), then into
// memory; any other is merged with the files in one transaction on the row,
// so that no key either holds is lost.
void TakeNewerRow(const HomeRow& row, KeyRing* fromRow) {
    StoreLock storeLock;
    if (!storeLock.Usable()) {
        DropRing(fromRow);
        ForgetDigest();
        return;
    }
    KeyRing files{};
    const std::uint32_t read = LoadStore(Paths(), LoadMode::kReadOnly, &files, nullptr, nullptr, gState.ring.custody);
    if (NeedsMerge(*fromRow, read == VORN_OK ? files : gState.ring)) {
        DropRing(fromRow);
        ForgetDigest();  // looked at again next time unless the merge below writes it
        if (read != VORN_OK) {
            VORN_LOG(kLogError, "key ring home: the row lacks keys of this host's ring, and the cache cannot be read "
                                "(status 0x%X) to merge them; the ring in memory is served", read);
            return;
        }
        if (gState.readOnly) {
            // A process that may only read merges in memory; a writer brings the files and the row up.
            KeyRing merged{};
            if (MergeRings(files, *fromRow, Now(), &merged) == VORN_OK) Adopt(&merged);
            DropRing(&files);
            return;
        }
        RewriteAtHome("key ring merge", "merged", &files, [](KeyRing*, KeyRing*) { return VORN_OK; },
                      [](const KeyRing&) {}, &storeLock);
        return;
    }
    if (read == VORN_OK && files.generation >= fromRow->generation && SameContent(files, *fromRow)) {
        DropRing(fromRow);
        Adopt(&files);
    } else {
        DropRing(&files);
        const bool same = KeepOurTexts(fromRow, gState.ring, row);
        const std::uint32_t written = WriteTaken(row, *fromRow, same);
        VORN_LOG(kLogInfo, "key ring taken from its home: generation %llu (was %llu)",
                 static_cast<unsigned long long>(fromRow->generation),
                 static_cast<unsigned long long>(gState.ring.generation));
        Adopt(fromRow);
        KeepFingerprints(written == VORN_OK);
    }
}

// A home whose table has no row of the ring, for a host re-pointed there
// (moved) or one whose row is gone (a purged table, a dump restored without
// it): its cache is offered there, as a first host's ring is (inserted
// unless another host's is there by now), so that a newcomer joins the ring
// instead of making one; the row as it then is is checked as any row.
std::uint32_t OfferToNewHome(const KeyRing& cache, HomeRow* row, KeyRing* fromRow, bool moved) {
    const RingNameParts parts = NameOf(cache);
    std::uint32_t status = BeginRowWrite(cache.home, parts.name, row);
    bool inserted = false;
    if (status == VORN_OK && !row->present) {
        unsigned char* bytes = nullptr;
        std::size_t size = 0;
        status = EncodeRing(cache, &bytes, &size);
        if (status == VORN_OK) {
            status = OfferRow(parts.name, cache.ringId, cache.generation, bytes, size, row, &inserted);
        }
        ReleaseSecret(bytes, size);
    }
    if (status == VORN_OK) status = CommitRowWrite();
    EndRowWrite();
    if (status != VORN_OK) return status;
    char shown[256];
    if (inserted && moved) {
        VORN_LOG(kLogWarning, "key ring home %s, ring %s: this host's new home had no row of the ring; the cache "
                              "was put there, generation %llu", Shown(cache, shown), cache.ringName,
                 static_cast<unsigned long long>(cache.generation));
    } else if (inserted) {
        VORN_LOG(kLogWarning, "key ring home %s, ring %s: the row was gone (a purged table, or a dump restored "
                              "without it); the cache was put back there, generation %llu", Shown(cache, shown),
                 cache.ringName, static_cast<unsigned long long>(cache.generation));
    }
    if (row->store != nullptr) NoteDigest(row->store, row->storeLen);
    NoteRowRead(row->generation);
    return CheckRow(*row, cache, fromRow);
}

// The files take the configured texts, once the home answered with the ring.
void FilesTakeConfiguredTexts() {
    StoreLock storeLock;
    KeyRing files{};
    std::uint32_t written = storeLock.Usable()
                                ? LoadStore(Paths(), LoadMode::kRestore, &files, nullptr, nullptr, gState.ring.custody)
                                : storeLock.Refusal();
    if (written == VORN_OK) {
        ApplyConfigured(&files);
        bool primaryWritten = false;
        written = SaveStore(Paths(), files, &primaryWritten);
        Adopt(&files);
    }
    DropRing(&files);
    if (written != VORN_OK) VORN_LOG(kLogError, "the key-store cache could not take its new home (status 0x%X)", written);
    KeepFingerprints(written == VORN_OK);
}

// A look at the row, under the work mutex (the store lock only for the
// files): a row that differs is taken or merged, an older one merged
// forward, a missing one given the cache. The first look of a start that
// its configuration pointed at another home or other options (repointed)
// also has the files take the new texts once the home answers with the ring.
void LookAtRow(Repointed repointed) {
    KeyRing& ring = gState.ring;
    if (!HasHome(ring)) return;
    ApplyConfigured(&ring);
    const RingNameParts parts = NameOf(ring);
    HomeRow row{};
    // The store comes when the generation rose or the row is not the one last seen.
    std::uint32_t status = ReadChangedRow(ring.home, parts.name, ring.generation, gRow.digest, &row);
    KeyRing fromRow{};
    if (status == VORN_OK) {
        NoteRowRead(row.generation);
        status = CheckRow(row, ring, &fromRow);
    }
    if (status == VORN_E_HOME_OLDER) {
        // The row last seen, while this host's ring moved on: its store is needed to merge it forward.
        DropRow(&row);
        ForgetDigest();
        status = ReadChangedRow(ring.home, parts.name, ring.generation, gRow.digest, &row);
        if (status == VORN_OK) status = CheckRow(row, ring, &fromRow);
    }
    if (status == VORN_E_HOME_MISSING && !gState.readOnly) {
        DropRow(&row);
        status = OfferToNewHome(ring, &row, &fromRow, repointed == Repointed::kHome);
    }
    // A row refused is not fetched again until it changes.
    if (row.store != nullptr && !AwayStatus(status) && status != VORN_E_NO_MEMORY) NoteDigest(row.store, row.storeLen);
    NoteRowStatus(status, ring, "serving");
    bool taken = false;  // with our texts put in
    if (status == VORN_OK && fromRow.keys != nullptr) {
        if (fromRow.generation == ring.generation && SameContent(fromRow, ring)) {
            DropRing(&fromRow);  // the ring this host holds
        } else {
            TakeNewerRow(row, &fromRow);
            taken = true;
        }
    }
    if (status == VORN_OK && repointed != Repointed::kNo && !taken && !gState.readOnly) {
        FilesTakeConfiguredTexts();
    } else if (AwayStatus(status)) {
        gRepointed = repointed;  // for a look that the home answers
    }
    DropRow(&row);
}

}  // namespace

void LookAtHome() {
    if (!HasHome(gState.ring)) return;
    const bool first = gFirstLookDue;
    gFirstLookDue = false;
    const Repointed repointed = gRepointed;
    gRepointed = Repointed::kNo;
    const std::uint64_t was = gState.ring.generation;
    LookAtRow(repointed);
    if (first && gState.ring.generation > was) {
        VORN_LOG(kLogInfo, "key-store cache brought up to date from its home: generation %llu (was %llu)",
                 static_cast<unsigned long long>(gState.ring.generation), static_cast<unsigned long long>(was));
    }
}

void RefreshFromHome() { LookAtRow(Repointed::kNo); }

}  // namespace vorn
