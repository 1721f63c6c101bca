#include "home_sync.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

#include "fingerprint_cache.h"
#include "home/client.h"
#include "home_refresher.h"
#include "store/home_settings.h"
#include "library_state.h"
#include "locks.h"
#include "custody/policy.h"
#include "ring/merge.h"
#include "services.h"
#include "stack_wipe.h"
#include "store/format.h"
#include "store_session.h"

namespace vorn {
namespace {

// When the row's generation is next asked (INT64_MAX: no home), and when an
// id above the highest may next ask it.
std::atomic<std::int64_t> gNextRefresh{INT64_MAX};
std::atomic<std::int64_t> gNextIdCheck{INT64_MAX};
std::atomic<std::int64_t> gRefreshSeconds{kDefaultRefreshSeconds};

// What the last look at the row found; under the work mutex.
struct RowState {
    std::uint64_t generation = 0;
    std::int64_t read = 0;
    std::uint32_t status = VORN_OK;
    // The SHA-256 of the store this process last took, wrote or refused; all
    // zeros for none, so that the first look fetches it once.
    unsigned char digest[kRowDigestBytes] = {};
};
RowState gRow;

// The home this process was configured with at open (TakeConfiguredHome),
// for its ring's name; empty for none. Rings read from the files later (a
// write, a push) still name what the files hold until the home has answered.
char gConfiguredHome[kMaxHomeText + 1];
char gConfiguredRingName[kMaxRingName + 1];

// A start from the cache leaves its first look to LookAtHome; under the work mutex.
bool gFirstLookDue = false;

// The row's name in ring, which has a home.
RingNameParts NameOf(const KeyRing& ring) {
    RingNameParts parts{};
    if (!ParseRingName(ring.ringName, &parts)) parts.name[0] = '\0';
    return parts;
}

const char* Shown(const KeyRing& ring, char (&out)[256]) {
    DescribeHome(ring.home, out, sizeof out);
    return out;
}

// A ring is known by its ring id and its name; the connection text and the
// options are each host's own configuration, which may differ from host to
// host and change, as may the path of the key file. A ring taken from the
// row keeps this host's texts, ours, and the custody it was opened under
// (OpenRowBytes), and keeps the custody's identity when either carries it.
// True when the row's bytes, as they are, are the cache's: their header
// names these texts already, in the format that this ring is written in.
bool KeepOurTexts(KeyRing* taken, const KeyRing& ours, const HomeRow& row) {
    std::memcpy(taken->home, ours.home, sizeof taken->home);
    std::memcpy(taken->ringName, ours.ringName, sizeof taken->ringName);
    taken->custodyIdentity = taken->custodyIdentity || ours.custodyIdentity;
    StoreSummary summary;
    KeyRing plain{};
    const char* reason = nullptr;
    const bool inspected =
        row.store != nullptr && InspectStore(row.store, row.storeLen, &summary, &plain, &reason) == VORN_OK;
    DropRing(&plain);
    return inspected && summary.version == StoreVersion(*taken) && std::strcmp(summary.custody, taken->custody) == 0 &&
           std::strcmp(summary.home, taken->home) == 0 && std::strcmp(summary.ringName, taken->ringName) == 0;
}

// Puts the configured texts into ring, one of this ring's name read from the files.
void ApplyConfigured(KeyRing* ring) {
    if (gConfiguredHome[0] == '\0' || !HasHome(*ring)) return;
    RingNameParts configured{};
    if (!ParseRingName(gConfiguredRingName, &configured)) return;
    if (std::strcmp(configured.name, NameOf(*ring).name) != 0) return;
    std::memcpy(ring->home, gConfiguredHome, sizeof ring->home);
    std::memcpy(ring->ringName, gConfiguredRingName, sizeof ring->ringName);
}

bool AwayStatus(std::uint32_t status) {
    return status == VORN_E_HOME_UNREACHABLE || status == VORN_E_HOME_LOGIN || status == VORN_E_HOME_NO_DATABASE ||
           status == VORN_E_HOME_NO_RIGHT;
}

void NoteDigest(const unsigned char* store, std::size_t size) { SHA256(store, size, gRow.digest); }
void ForgetDigest() { std::memset(gRow.digest, 0, sizeof gRow.digest); }

void NoteRowRead(std::uint64_t generation) {
    const std::int64_t now = Now();
    gRow.generation = generation;
    gRow.read = now;
    gNextRefresh.store(now + gRefreshSeconds.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// Logs what the row is found to be when that changed since the last look, so
// that a home away for an hour costs a line, not one per interval.
void NoteRowStatus(std::uint32_t status, const KeyRing& ring, const char* serving) {
    if (status == gRow.status) return;
    gRow.status = status;
    char shown[256];
    const char* home = Shown(ring, shown);
    const char* name = ring.ringName;
    switch (status) {
        case VORN_OK:
            VORN_LOG(kLogInfo, "key ring home %s, ring %s: in step again", home, name);
            return;
        case VORN_E_HOME_UNREACHABLE:
            VORN_LOG(kLogWarning, "key ring home %s, ring %s: cannot be reached; %s the cache, generation %llu; no "
                                  "key is made and writes wait for it", home, name, serving,
                     static_cast<unsigned long long>(ring.generation));
            return;
        case VORN_E_HOME_LOGIN:
        case VORN_E_HOME_NO_DATABASE:
        case VORN_E_HOME_NO_RIGHT:
            VORN_LOG(kLogError, "key ring home %s, ring %s: %s (status 0x%X, libpq's words in the line before); %s "
                                "the cache, generation %llu; no key is made and writes wait for it", home, name,
                     status == VORN_E_HOME_LOGIN         ? "the server refused the login"
                     : status == VORN_E_HOME_NO_DATABASE ? "the server has no such database"
                                                         : "the role lacks a right it needs",
                     status, serving, static_cast<unsigned long long>(ring.generation));
            return;
        case VORN_E_HOME_MISSING:
            VORN_LOG(kLogError, "key ring home %s, ring %s: the row is gone (a purged table?); %s the cache, "
                                "generation %llu; a host that may write puts the cache back there at its next "
                                "look or write", home, name, serving, static_cast<unsigned long long>(ring.generation));
            return;
        case VORN_E_HOME_FOREIGN:
            VORN_LOG(kLogError, "key ring home %s, ring %s: the row holds another key ring; %s the cache; nothing "
                                "is written there", home, name, serving);
            return;
        case VORN_E_HOME_OLDER:
            VORN_LOG(kLogWarning, "key ring home %s, ring %s: the row is older than the cache (generation %llu), "
                                  "which is the ring committed last; %s the cache; the row is merged forward at "
                                  "the next look or write", home, name, static_cast<unsigned long long>(ring.generation),
                     serving);
            return;
        case VORN_E_HOME_OTHER_KEY:
            VORN_LOG(kLogError, "key ring home %s, ring %s: the row is sealed under another custody key than this "
                                "host's (the line before names both fingerprints); %s the cache; nothing is written "
                                "there", home, name, serving);
            return;
        case VORN_E_HOME_DAMAGED:
            VORN_LOG(kLogError, "key ring home %s, ring %s: the row is damaged and not used; the cache is left as "
                                "it is and %s", home, name, serving);
            return;
        default:
            VORN_LOG(kLogError, "key ring home %s, ring %s: the row could not be opened (status 0x%X); %s the cache",
                     home, name, status, serving);
            return;
    }
}

bool InFileCustody(const char* custody) { return std::strncmp(custody, "file:", 5) == 0; }

// The custodies this host names its own for a row: the one a rewrap moves
// to (first: the row may be in it already), then the cache's, or the
// creation custody of a host without a cache.
struct OwnCustodies {
    const char* texts[2];
    std::size_t count;
};

OwnCustodies OwnOf(const KeyRing& like, const char* moving) {
    OwnCustodies own{};
    if (moving != nullptr && moving[0] != '\0' && std::strcmp(moving, like.custody) != 0) own.texts[own.count++] = moving;
    if (like.custody[0] != '\0') own.texts[own.count++] = like.custody;
    return own;
}

// What this host's key files are, for the line that refuses a row: each own
// file: custody with its fingerprint, or why it has none.
void DescribeOwnKeys(const OwnCustodies& own, char* out, std::size_t size) {
    std::size_t used = 0;
    out[0] = '\0';
    for (std::size_t i = 0; i < own.count && used < size; ++i) {
        const char* text = own.texts[i];
        CustodyIdentity identity{};
        const std::uint32_t read = InFileCustody(text) ? IdentifyCustody(text, &identity) : VORN_OK;
        char hex[2 * kCustodyFingerprintBytes + 1];
        if (identity.known) FingerprintText(identity.fingerprint, hex);
        const int n = !InFileCustody(text) ? std::snprintf(out + used, size - used, "%sthis host's custody %s has "
                                                           "no key fingerprint", i == 0 ? "" : "; ", text)
                      : identity.known     ? std::snprintf(out + used, size - used, "%sthis host's key file %s has "
                                                           "fingerprint %s", i == 0 ? "" : "; ", text + 5, hex)
                                           : std::snprintf(out + used, size - used, "%sthis host's key file %s "
                                                           "cannot be read (status 0x%X)", i == 0 ? "" : "; ",
                                                           text + 5, read);
        if (n < 0) break;
        used += static_cast<std::size_t>(n);
    }
}

// Whether the key file that custody names on this host is the one of fingerprint.
bool HoldsKey(const char* custody, const unsigned char (&fingerprint)[kCustodyFingerprintBytes]) {
    CustodyIdentity identity{};
    return InFileCustody(custody) && IdentifyCustody(custody, &identity) == VORN_OK && identity.known &&
           std::memcmp(identity.fingerprint, fingerprint, kCustodyFingerprintBytes) == 0;
}

// The custody a row in file: custody is opened under, chosen before any
// unwrap. Each host names the fleet's key file by its own path, so the row's
// text is another host's: a row that carries its key's fingerprint opens
// under the own key file of that fingerprint, and under the row's text only
// where the policy allows it and the file there has that fingerprint (a
// rewrap elsewhere to a path this host shares). *under is the text to open
// it under, *tryOwn (a row without a fingerprint, from an older writer or a
// fleet of one path) says the own custodies are to be tried first, each by
// its seal. VORN_OK, VORN_E_HOME_OTHER_KEY (logged) or VORN_E_CUSTODY_POLICY.
std::uint32_t ChooseFileCustody(const StoreSummary& summary, const OwnCustodies& own, const CustodyPolicy& policy,
                                const KeyRing& like, const char** under, bool* tryOwn) {
    *under = nullptr;
    *tryOwn = false;
    if (!summary.hasFingerprint) {
        for (std::size_t i = 0; i < own.count; ++i) {
            if (std::strcmp(own.texts[i], summary.custody) == 0) {
                *under = own.texts[i];  // the row names one of ours: nothing to try before it
                return VORN_OK;
            }
        }
        *tryOwn = true;
        return VORN_OK;
    }
    for (std::size_t i = 0; i < own.count; ++i) {
        if (HoldsKey(own.texts[i], summary.fingerprint)) {
            *under = own.texts[i];
            return VORN_OK;
        }
    }
    const bool allowed = PolicyAllows(policy, summary.custody, "key ring home row");
    if (allowed && HoldsKey(summary.custody, summary.fingerprint)) {
        *under = summary.custody;
        return VORN_OK;
    }
    char shown[256];
    char row[2 * kCustodyFingerprintBytes + 1];
    char ours[2 * (kMaxCustodyText + 96)];
    FingerprintText(summary.fingerprint, row);
    DescribeOwnKeys(own, ours, sizeof ours);
    VORN_LOG(kLogError, "key ring home %s, ring %s: the row is sealed under the custody key of fingerprint %s (its "
                        "header names %s), which is not this host's: %s; %s; nothing is unwrapped, the cache is "
                        "served and writes are refused: put the ring's key file on this host and run 'quelt rewrap "
                        "--store ... --wrap file:<its path here>'", Shown(like, shown), like.ringName, row,
             summary.custody, ours[0] != '\0' ? ours : "this host has no custody of its own",
             allowed ? "no key file of that fingerprint is at the header's path here"
                     : "the policy does not allow the header's path");
    return VORN_E_HOME_OTHER_KEY;
}

// The checks of a ring just opened from a row: its header agrees with the
// row's columns, and it is our ring's name.
std::uint32_t CheckOpened(const HomeRow& row, const KeyRing& like, KeyRing* opened) {
    std::uint32_t status = VORN_OK;
    if (opened->generation != row.generation || std::memcmp(opened->ringId, row.ringId, kRingIdBytes) != 0) {
        status = VORN_E_HOME_DAMAGED;
    } else if (std::strcmp(NameOf(*opened).name, NameOf(like).name) != 0) {
        // A store of another ring put in our row: never taken, never written back anywhere.
        status = VORN_E_HOME_FOREIGN;
    }
    if (status != VORN_OK) DropRing(opened);
    return status;
}

// Opens a row's bytes: a ring of the same ring name (its NAME part: the
// options and the connection text are each host's own), whose header agrees
// with the row's columns. The custody acted on is this host's own where the
// row is in a key file (ChooseFileCustody); the ring keeps the custody it
// opened under, and the row's home texts, which KeepOurTexts replaces with
// ours. moving (may be null) is the custody a rewrap of this host moves to.
std::uint32_t OpenRowBytes(const HomeRow& row, const KeyRing& like, KeyRing* opened, const char* moving = nullptr) {
    const char* reason = nullptr;
    // Anyone who can write the table can put any store there: before its
    // custody is acted on, it must be sealed and in a custody the policy allows.
    StoreSummary summary;
    KeyRing plain{};
    std::uint32_t status = InspectStore(row.store, row.storeLen, &summary, &plain, &reason);
    char shown[256];
    if (status == VORN_OK && plain.keys != nullptr) {
        DropRing(&plain);
        status = VORN_E_STORE_DAMAGED;
        reason = "it holds a plain store, with its keys in the clear";
    }
    if (status == VORN_E_STORE_DAMAGED) {
        VORN_LOG(kLogError, "key ring home %s, ring %s: the row's store is refused: %s", Shown(like, shown),
                 like.ringName, reason != nullptr ? reason : "it is damaged");
        return VORN_E_HOME_DAMAGED;
    }
    if (status != VORN_OK) return status;
    CustodyPolicy policy;
    status = LoadPolicy(&policy);
    if (status != VORN_OK) return status;
    const char* under = nullptr;
    if (InFileCustody(summary.custody)) {
        const OwnCustodies own = OwnOf(like, moving);
        bool tryOwn = false;
        status = ChooseFileCustody(summary, own, policy, like, &under, &tryOwn);
        if (status != VORN_OK) return status;
        for (std::size_t i = 0; tryOwn && i < own.count; ++i) {
            if (!InFileCustody(own.texts[i]) || !PolicyAllows(policy, own.texts[i], "key ring home row")) continue;
            // The seal tells whether it is the same key: a key file of the fleet under this host's own path.
            if (DecodeStore(row.store, row.storeLen, opened, &reason, own.texts[i]) != VORN_OK) continue;
            opened->custodyIdentity = true;
            VORN_LOG(kLogInfo, "key ring home %s, ring %s: the row's header names the key file %s, and this host's "
                               "own, %s, opens it: the ring carries its key's fingerprint from now on",
                     Shown(like, shown), like.ringName, summary.custody + 5, own.texts[i] + 5);
            return CheckOpened(row, like, opened);
        }
    }
    // Any other custody is the row's own; whichever is acted on, the policy must allow it.
    const bool own = under != nullptr && std::strcmp(under, summary.custody) != 0;
    if (!PolicyAllows(policy, under != nullptr ? under : summary.custody, "key ring home row")) {
        return VORN_E_CUSTODY_POLICY;
    }
    // A module the row alone names is never loaded: any library would run in
    // this process, and one that is no PKCS#11 module may end it.
    char module[kMaxCustodyText + 1];
    if (std::strncmp(summary.custody, "pkcs11:", 7) == 0 &&
        !Pkcs11ModuleTrusted(summary.custody, like.custody, policy.modulePath, module, sizeof module)) {
        VORN_LOG(kLogError, "key ring home %s, ring %s: the row's custody names the PKCS#11 module %s, which is not "
                            "the cache's, the policy's or one p11-kit registers; refused as foreign, not loaded",
                 Shown(like, shown), like.ringName, module);
        return VORN_E_HOME_FOREIGN;
    }
    status = DecodeStore(row.store, row.storeLen, opened, &reason, under);
    if (status == VORN_E_STORE_DAMAGED || status == VORN_E_CUSTODY_REFUSED) {
        VORN_LOG(kLogError, "key ring home %s, ring %s: the row's store is refused: %s", Shown(like, shown),
                 like.ringName, reason != nullptr ? reason : "it does not open");
        return VORN_E_HOME_DAMAGED;
    }
    if (status != VORN_OK) return status;
    if (own) opened->custodyIdentity = true;
    return CheckOpened(row, like, opened);
}

// The row against the cache: VORN_OK when it may be used, *fromRow holding
// its ring when its store came with it. An older row, or one that lacks
// keys of the cache, is used too: merged with the cache (NeedsMerge). One
// without its store that is older is VORN_E_HOME_OLDER: its store is needed.
std::uint32_t CheckRow(const HomeRow& row, const KeyRing& cache, KeyRing* fromRow, const char* moving = nullptr) {
    if (!row.present) return VORN_E_HOME_MISSING;
    if (std::memcmp(row.ringId, cache.ringId, kRingIdBytes) != 0) return VORN_E_HOME_FOREIGN;
    if (row.store == nullptr || fromRow == nullptr) return row.generation < cache.generation ? VORN_E_HOME_OLDER : VORN_OK;
    const std::uint32_t status = OpenRowBytes(row, cache, fromRow, moving);
    if (status != VORN_OK || std::strcmp(fromRow->custody, cache.custody) == 0) return status;
    // A rewrap elsewhere moves every key into the new custody. A row in
    // another custody without them (or their drop records) was made by
    // someone who never had the ring: another custody on this host opens it,
    // but it is not ours, and nothing of it is merged into ours.
    const std::uint32_t missing = Lacks(*fromRow, cache);
    if (missing == 0) return VORN_OK;
    char shown[256];
    VORN_LOG(kLogError, "key ring home %s, ring %s: the row is in the custody %s, not the cache's, and lacks the "
                        "cache's key %u; refused as foreign", Shown(cache, shown), cache.ringName, fromRow->custody,
             missing);
    DropRing(fromRow);
    return VORN_E_HOME_FOREIGN;
}

// Both files to bytes, primary first; the caller holds the store lock.
std::uint32_t WriteCache(const unsigned char* bytes, std::size_t size) {
    if (gState.readOnly) return VORN_OK;  // the ring is taken in memory; a writer brings the files up
    bool primaryWritten = false;
    const std::uint32_t status = SaveEncoded(Paths(), bytes, size, &primaryWritten);
    if (status != VORN_OK) VORN_LOG(kLogError, "the key-store cache could not take the home's ring (status 0x%X)", status);
    return status;
}

// The files to ring, taken from row with our texts put in (same: the row's
// header named them already, and its bytes are written as they are).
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

enum class Repointed { kNo, kOptions, kHome };

// The host's configuration wins over its cache's header: a creation home
// set for this ring's name (PlimSetCreationHomeEx before initialisation)
// re-points the ring in memory, its connection text and options alike. Any
// other name is another ring, and the store keeps its own home. The files
// take the new texts once the home has answered with this ring.
Repointed TakeConfiguredHome(KeyRing* ring) {
    gConfiguredHome[0] = '\0';
    gConfiguredRingName[0] = '\0';
    if (gCreationHome[0] == '\0') return Repointed::kNo;
    RingNameParts configured{};
    if (!ParseRingName(gCreationRingName, &configured)) return Repointed::kNo;
    const RingNameParts stored = NameOf(*ring);
    char shown[256];
    if (std::strcmp(configured.name, stored.name) != 0) {
        VORN_LOG(kLogWarning, "key ring home %s, ring %s: the home set for ring %s is not this store's; the store's "
                              "own is used", Shown(*ring, shown), ring->ringName, configured.name);
        return Repointed::kNo;
    }
    std::memcpy(gConfiguredHome, gCreationHome, sizeof gConfiguredHome);
    std::memcpy(gConfiguredRingName, gCreationRingName, sizeof gConfiguredRingName);
    const bool homeMoved = std::strcmp(ring->home, gCreationHome) != 0;
    if (!homeMoved && std::strcmp(ring->ringName, gCreationRingName) == 0) return Repointed::kNo;
    char was[256];
    DescribeHome(ring->home, was, sizeof was);
    std::memcpy(ring->home, gCreationHome, sizeof ring->home);
    std::memcpy(ring->ringName, gCreationRingName, sizeof ring->ringName);
    VORN_LOG(kLogInfo, "key ring home %s, ring %s: the host's configuration (was home %s, ring %s)",
             Shown(*ring, shown), ring->ringName, was, stored.name);
    return homeMoved ? Repointed::kHome : Repointed::kOptions;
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

Repointed gRepointed = Repointed::kNo;  // what the first look has to tell the files; under the work mutex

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

std::uint32_t SyncAtOpen(KeyRing* loaded) {
    if (!HasHome(*loaded)) return VORN_OK;
    gRepointed = TakeConfiguredHome(loaded);
    NoteHomeOpened(*loaded);
    // A ring made just now joined its home, which was read then.
    gFirstLookDue = gRow.read == 0;
    const std::uint32_t status = CheckHomeText(loaded->home);
    if (status == VORN_E_HOME_UNSUPPORTED || status == VORN_E_HOME_PASSWORD || status == VORN_E_BAD_ARGUMENT) {
        return status;
    }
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

void RefreshIfDue() {
    std::int64_t next = gNextRefresh.load(std::memory_order_relaxed);
    if (next == INT64_MAX) return;
    const std::int64_t now = Now();
    if (now < next || !gNextRefresh.compare_exchange_strong(
                          next, now + gRefreshSeconds.load(std::memory_order_relaxed), std::memory_order_relaxed)) {
        return;
    }
    if (WakeRefresher()) return;
    const companion::StoreStackWipe wipe;
    WorkLock work;
    if (work.Initialised()) LookAtHome();
}

bool IdCheckAllowed() {
    std::int64_t next = gNextIdCheck.load(std::memory_order_relaxed);
    if (next == INT64_MAX) return false;
    const std::int64_t now = Now();
    return now >= next && gNextIdCheck.compare_exchange_strong(
                              next, now + gRefreshSeconds.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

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

bool FirstLookDue() { return gFirstLookDue; }

bool HomeToLook(char (&home)[kMaxHomeText + 1]) {
    if (!HasHome(gState.ring)) return false;
    ApplyConfigured(&gState.ring);
    std::memcpy(home, gState.ring.home, sizeof home);
    return true;
}

void NoteLookFailed(std::uint32_t status) {
    if (HasHome(gState.ring)) NoteRowStatus(status, gState.ring, "serving");
}

bool HomeAway() { return AwayStatus(gRow.status); }

std::int64_t NextLookAt() { return gNextRefresh.load(std::memory_order_relaxed); }

void PutOffNextLook(std::int64_t seconds) {
    if (gNextRefresh.load(std::memory_order_relaxed) == INT64_MAX) return;
    gNextRefresh.store(Now() + seconds, std::memory_order_relaxed);
}

std::int64_t RefreshSeconds() { return gRefreshSeconds.load(std::memory_order_relaxed); }

void RefreshFromHome() { LookAtRow(Repointed::kNo); }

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

void DescribeHomeState(PlimHomeInfo* info) {
    std::memset(info, 0, sizeof *info);
    info->cacheGeneration = gState.ring.generation;
    if (!HasHome(gState.ring)) return;
    ApplyConfigured(&gState.ring);
    DescribeHome(gState.ring.home, info->home, sizeof info->home);
    const RingNameParts parts = NameOf(gState.ring);
    std::memcpy(info->ringName, parts.name, sizeof info->ringName);
    info->refreshSeconds = parts.refreshSeconds;
    // The look the background refresh makes, now: whoever asks for the
    // home's state (an operator, a test) finds the ring in step with it.
    LookAtHome();
    info->cacheGeneration = gState.ring.generation;
    info->rowGeneration = gRow.generation;
    info->rowRead = gRow.read;
    info->rowStatus = gRow.status;
}

void NoteHomeOpened(const KeyRing& ring) {
    if (!HasHome(ring)) return;
    gRefreshSeconds.store(NameOf(ring).refreshSeconds, std::memory_order_relaxed);
    gNextIdCheck.store(0, std::memory_order_relaxed);
    gNextRefresh.store(Now() + NameOf(ring).refreshSeconds, std::memory_order_relaxed);
}

void ForgetHome() {
    gNextRefresh.store(INT64_MAX, std::memory_order_relaxed);
    gNextIdCheck.store(INT64_MAX, std::memory_order_relaxed);
    gRow = RowState{};
    gFirstLookDue = false;
    gRepointed = Repointed::kNo;
    gConfiguredHome[0] = '\0';
    gConfiguredRingName[0] = '\0';
    CloseHome();
}

}  // namespace vorn
