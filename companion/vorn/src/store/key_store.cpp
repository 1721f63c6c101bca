#include "store/key_store.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>

#include "store/copy_choice.h"
#include "store/home_calls.h"
#include "store/home_settings.h"
#include "custody/policy.h"
#include "services.h"
#include "store/files.h"
#include "store/format.h"
#include "vorn.h"

namespace vorn {
namespace {

std::atomic<std::uint32_t> gRestoredCopies{0};
char gTakenCustody[kMaxCustodyText + 1];

bool SameBytes(const StoreCopy& a, const StoreCopy& b) {
    return a.size == b.size && Services().compareBlocks(a.bytes, b.bytes, a.size) == 0;
}

const char* CustodyName(const char* custody) { return custody != nullptr && custody[0] != '\0' ? custody : "none"; }

// Whether the store's custody (empty for plain) meets the policy in force;
// the refusal is logged. VORN_OK or VORN_E_CUSTODY_POLICY.
std::uint32_t CheckPolicy(const StorePaths& paths, const char* custody) {
    CustodyPolicy policy;
    const std::uint32_t status = LoadPolicy(&policy);
    if (status != VORN_OK) return status;
    char what[64 + 4096];
    std::snprintf(what, sizeof what, "key store %s", paths.primary);
    return PolicyAllows(policy, custody, what) ? VORN_OK : VORN_E_CUSTODY_POLICY;
}

// Whether the home a copy's header names is one this host would make: a
// text libpq takes, without a secret, and a ring name that parses. Checked
// before the copy is opened or the other restored from it, so that a store
// whose home is refused leaves both files as they were. Logged.
std::uint32_t CheckStoredHome(const StoreCopy& copy) {
    if (copy.home[0] == '\0') return VORN_OK;
    const std::uint32_t status = CheckHomeText(copy.home);
    if (status != VORN_OK) return status;
    RingNameParts parts;
    if (!ParseRingName(copy.ringName, &parts)) {
        VORN_LOG(kLogError, "key store %s names a ring of its home that is no ring name; not opened", copy.path);
        return VORN_E_BAD_ARGUMENT;
    }
    return VORN_OK;
}

// Whether two valid copies name one home. This host writes both with the
// same bytes, so they differ only where a copy was put in place of ours, or
// where a move to the home this host is configured with now
// (PlimSetCreationHomeEx for the ring's name) was cut short between the two
// writes: then the configured home is the one used, and the other copy's
// is never contacted. Anything else is refused, and neither is contacted.
bool HomesAgree(const StoreCopy& a, const StoreCopy& b) {
    if (std::strcmp(a.home, b.home) == 0 && std::strcmp(a.ringName, b.ringName) == 0) return true;
    RingNameParts one{};
    RingNameParts two{};
    RingNameParts configured{};
    if (a.home[0] == '\0' || b.home[0] == '\0' || gCreationHome[0] == '\0' ||
        !ParseRingName(a.ringName, &one) || !ParseRingName(b.ringName, &two) ||
        !ParseRingName(gCreationRingName, &configured)) {
        return false;
    }
    const auto configuredIn = [](const StoreCopy& copy) {
        return std::strcmp(copy.home, gCreationHome) == 0 && std::strcmp(copy.ringName, gCreationRingName) == 0;
    };
    return std::strcmp(one.name, two.name) == 0 && std::strcmp(one.name, configured.name) == 0 &&
           (configuredIn(a) || configuredIn(b));
}

// A valid copy's ring: a plain one was decoded when it was read, a sealed
// one opens under the custody its header names.
std::uint32_t OpenCopy(StoreCopy* copy, KeyRing* ring) {
    if (copy->opened.keys != nullptr) {
        ReplaceRing(ring, &copy->opened);
        return VORN_OK;
    }
    const char* reason = nullptr;
    return DecodeStore(copy->bytes, copy->size, ring, &reason);
}

bool SameKeys(const KeyRing& a, const KeyRing& b) {
    if (std::memcmp(a.ringId, b.ringId, kRingIdBytes) != 0 || a.count != b.count ||
        a.rotationPeriod != b.rotationPeriod || HighestKeyId(a) != HighestKeyId(b)) {
        return false;
    }
    for (std::uint32_t i = 0; i < a.count; ++i) {
        const Key& x = a.keys[i];
        const Key& y = b.keys[i];
        if (x.id != y.id || x.state != y.state || x.created != y.created || x.retired != y.retired ||
            CRYPTO_memcmp(x.bytes, y.bytes, VORN_KEY_BYTES) != 0) {
            return false;
        }
    }
    return true;
}

// Two valid copies of one ring id in two custodies. Only an interrupted move
// between custodies leaves that honestly, and then both open, each under its
// own custody, and hold the same keys; the move is then finished in the
// newer copy's custody. Anything else is a copy put in place of one of ours
// (the ring id is in the clear for anyone to copy), and restoring it would
// lose every key. The copy in the custody this process knows (else the
// older, the one a restore would overwrite) opens first, so that the other's
// custody is acted on only once ours has shown that it holds.
std::uint32_t OpenTwoCustodies(StoreCopy* chosen, StoreCopy* other, const char* knownCustody, KeyRing* loaded) {
    StoreCopy* first = other;
    if (knownCustody != nullptr && std::strcmp(chosen->custody, knownCustody) == 0) first = chosen;
    StoreCopy* second = first == chosen ? other : chosen;
    const auto refuse = [&](const char* why, const StoreCopy* subject, std::uint32_t status) {
        VORN_LOG(kLogError, "key-store copies %s (custody %s) and %s (custody %s) are in two custodies and %s%s%s "
                            "(status 0x%X); taken for a foreign copy, both left as they are",
                 first->path, CustodyName(first->custody), second->path, CustodyName(second->custody),
                 subject != nullptr ? subject->path : "", subject != nullptr ? " " : "", why, status);
        return VORN_E_FOREIGN_COPY;
    };
    KeyRing a{};
    std::uint32_t status = OpenCopy(first, &a);
    if (status != VORN_OK) return refuse("does not open under its own custody", first, status);
    KeyRing b{};
    status = OpenCopy(second, &b);
    if (status != VORN_OK) {
        DropRing(&a);
        return refuse("does not open under its own custody", second, status);
    }
    if (!SameKeys(a, b)) {
        DropRing(&a);
        DropRing(&b);
        return refuse("they hold different keys", nullptr, VORN_E_FOREIGN_COPY);
    }
    VORN_LOG(kLogWarning, "key-store copies %s (custody %s) and %s (custody %s) hold the same keys: a move "
                          "between custodies was cut short; it is finished in custody %s",
             first->path, CustodyName(first->custody), second->path, CustodyName(second->custody),
             CustodyName(chosen->custody));
    ReplaceRing(loaded, first == chosen ? &a : &b);
    DropRing(first == chosen ? &b : &a);
    return VORN_OK;
}

std::uint32_t CreateRing(const StorePaths& paths, const char* custody, KeyRing* ring) {
    const bool sealed = custody != nullptr && custody[0] != '\0';
    if (gCreationHome[0] != '\0' && !sealed) {
        VORN_LOG(kLogError, "a key store with a home must be sealed under a custody: its row would hold the keys in "
                            "the clear; nothing made");
        return VORN_E_HOME_NEEDS_CUSTODY;
    }
    std::uint32_t allowed = CheckPolicy(paths, custody);
    if (allowed != VORN_OK) return allowed;
    if (sealed) {
        const std::uint32_t prepared = PrepareCustody(custody);
        if (prepared != VORN_OK) return prepared;
    }
    KeyRing fresh;
    std::uint32_t status = MakeFirstRing(&fresh);
    if (status == VORN_OK && sealed) std::memcpy(fresh.custody, custody, std::strlen(custody) + 1);
    if (status != VORN_OK) {
        VORN_LOG(kLogError, "no new key ring could be made (status 0x%X)", status);
        return status;
    }
    GiveCreationHome(&fresh);
    bool primaryWritten = false;
    if (HasHome(fresh)) {
        // The row decides which ring this is: ours only when no host made one first.
        status = JoinHome(&fresh, [&](const unsigned char* bytes, std::size_t size, bool* kept) {
            const std::uint32_t saved = SaveEncoded(paths, bytes, size, &primaryWritten);
            *kept = primaryWritten;
            return saved;
        });
    } else {
        status = SaveStore(paths, fresh, &primaryWritten);
    }
    if (status != VORN_OK) {
        DropRing(&fresh);
        return status;
    }
    char created[32];
    FormatLocalTime(fresh.keys[0].created, created, sizeof created);
    VORN_LOG(kLogInfo, "no key store found: new key ring written to %s and %s, key 1 created %s", paths.primary,
             paths.backup, created);
    ReplaceRing(ring, &fresh);
    return VORN_OK;
}

CopyFacts FactsOf(const StoreCopy& copy) {
    return CopyFacts{copy.state, copy.generation, copy.ringId, copy.custody};
}

void LogRefusal(Refusal refusal, const StorePaths& paths, const StoreCopy& primary, const StoreCopy& backup) {
    switch (refusal) {
        case Refusal::kNone: break;
        case Refusal::kUnreadable:
            VORN_LOG(kLogError, "key store not loaded: primary %s, backup %s; both files left as they are",
                     StateName(primary.state), StateName(backup.state));
            break;
        case Refusal::kNoStoreHere:
            VORN_LOG(kLogError, "no key store at %s or %s, and this process may not create one there",
                     paths.primary, paths.backup);
            break;
        case Refusal::kStoreGone:
            VORN_LOG(kLogError, "both key-store files are gone; no new keys are made outside initialisation");
            break;
        case Refusal::kNoValidCopy:
            VORN_LOG(kLogError, "key store damaged: primary %s, backup %s; no copy is usable, both left as they are",
                     StateName(primary.state), StateName(backup.state));
            break;
        case Refusal::kForeignCopy:
            VORN_LOG(kLogError, "key-store files %s and %s belong to two different key stores; both left as they are",
                     primary.path, backup.path);
            break;
    }
}

// Rewrites other from chosen, as the choice says; a folder that this process
// may not write to leaves it for a writer to restore.
std::uint32_t Restore(const CopyChoice& choice, const StoreCopy& chosen, const StoreCopy& other) {
    VORN_LOG(kLogWarning, "restoring %s key-store copy %s (%s) from %s, generation %llu",
             choice.take == Which::kPrimary ? "backup" : "primary", other.path, choice.restoreWhy, chosen.path,
             static_cast<unsigned long long>(chosen.generation));
    std::uint32_t status = WriteCopy(other.path, chosen.bytes, chosen.size);
    if (status == VORN_OK) gRestoredCopies.fetch_add(1, std::memory_order_relaxed);
    if (status == VORN_E_READ_ONLY) {
        // The keys are whole in the chosen copy; a writer restores the other later.
        VORN_LOG(kLogWarning, "key-store copy %s not restored: this process may not write there", other.path);
        status = VORN_OK;
    }
    return status;
}

// Loads the ring of the copy that the choice takes, restoring the other when it says so.
std::uint32_t TakeCopy(const StorePaths& paths, const CopyChoice& choice, StoreCopy* primary, StoreCopy* backup,
                       KeyRing* ring, const char* knownCustody) {
    StoreCopy& chosen = choice.take == Which::kPrimary ? *primary : *backup;
    StoreCopy& other = choice.take == Which::kPrimary ? *backup : *primary;
    std::memcpy(gTakenCustody, chosen.custody, sizeof gTakenCustody);
    // Before any custody is acted on: the policy may rule the copy out from its header alone.
    std::uint32_t status = CheckPolicy(paths, chosen.custody);
    if (status == VORN_OK) status = CheckStoredHome(chosen);
    if (status != VORN_OK) return status;
    KeyRing loaded{};
    if (choice.twoCustodies) {
        status = OpenTwoCustodies(&chosen, &other, knownCustody, &loaded);
    } else {
        status = OpenCopy(&chosen, &loaded);
    }
    if (status != VORN_OK) return status;
    if (choice.restore) {
        status = Restore(choice, chosen, other);
        if (status != VORN_OK) {
            DropRing(&loaded);
            return status;
        }
    }
    ReplaceRing(ring, &loaded);
    return VORN_OK;
}

std::uint32_t LoadFromCopies(const StorePaths& paths, LoadMode mode, StoreCopy* primary, StoreCopy* backup,
                             KeyRing* ring, bool* copiesMatch, const char* creationCustody,
                             const char* knownCustody) {
    const bool sameBytes = primary->state == CopyState::kValid && backup->state == CopyState::kValid &&
                           SameBytes(*primary, *backup);
    if (copiesMatch != nullptr) *copiesMatch = sameBytes;
    const CopyChoice choice = ChooseCopy(FactsOf(*primary), FactsOf(*backup), sameBytes, mode);
    if (choice.step == CopyChoice::Step::kTake && primary->state == CopyState::kValid &&
        backup->state == CopyState::kValid && !HomesAgree(*primary, *backup)) {
        // Only a copy put in place of ours names another home; neither home is contacted.
        char one[256];
        char two[256];
        DescribeHome(primary->home, one, sizeof one);
        DescribeHome(backup->home, two, sizeof two);
        VORN_LOG(kLogError, "key-store copies %s (home %s, ring %s) and %s (home %s, ring %s) name two homes; taken "
                            "for a foreign copy, both left as they are",
                 primary->path, primary->home[0] != '\0' ? one : "none", primary->ringName, backup->path,
                 backup->home[0] != '\0' ? two : "none", backup->ringName);
        return VORN_E_FOREIGN_COPY;
    }
    switch (choice.step) {
        case CopyChoice::Step::kRefuse: LogRefusal(choice.refusal, paths, *primary, *backup); return choice.status;
        case CopyChoice::Step::kCreate: return CreateRing(paths, creationCustody, ring);
        case CopyChoice::Step::kTake: break;
    }
    return TakeCopy(paths, choice, primary, backup, ring, knownCustody);
}

}  // namespace

std::uint32_t LoadStore(const StorePaths& paths, LoadMode mode, KeyRing* ring, bool* copiesMatch,
                        const char* creationCustody, const char* knownCustody) {
    gTakenCustody[0] = '\0';
    StoreCopy primary;
    StoreCopy backup;
    ReadCopy(paths.primary, &primary);
    ReadCopy(paths.backup, &backup);
    const std::uint32_t status =
        LoadFromCopies(paths, mode, &primary, &backup, ring, copiesMatch, creationCustody, knownCustody);
    DropCopy(&primary);
    DropCopy(&backup);
    return status;
}

std::uint32_t RestoredCopies() { return gRestoredCopies.load(std::memory_order_relaxed); }

const char* TakenCustody() { return gTakenCustody; }

std::uint32_t CreateStore(const StorePaths& paths, const char* custody, KeyRing* ring) {
    StoreCopy primary;
    StoreCopy backup;
    ReadCopy(paths.primary, &primary);
    ReadCopy(paths.backup, &backup);
    const bool absent = primary.state == CopyState::kAbsent && backup.state == CopyState::kAbsent;
    DropCopy(&primary);
    DropCopy(&backup);
    if (!absent) {
        VORN_LOG(kLogError, "a key store is already at %s or %s; left as it is", paths.primary, paths.backup);
        return VORN_E_STORE_EXISTS;
    }
    return CreateRing(paths, custody, ring);
}

std::uint32_t SaveStore(const StorePaths& paths, const KeyRing& ring, bool* primaryWritten) {
    *primaryWritten = false;
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    std::uint32_t status = EncodeRing(ring, &bytes, &size);
    if (status != VORN_OK) return status;
    status = SaveEncoded(paths, bytes, size, primaryWritten);
    ReleaseSecret(bytes, size);
    return status;
}

std::uint32_t SaveEncoded(const StorePaths& paths, const unsigned char* bytes, std::size_t size,
                          bool* primaryWritten) {
    *primaryWritten = false;
    // Primary first: until its write is complete the backup still holds the last good ring.
    std::uint32_t status = WriteCopy(paths.primary, bytes, size);
    if (status == VORN_OK) {
        *primaryWritten = true;
        status = WriteCopy(paths.backup, bytes, size);
    }
    return status;
}

}  // namespace vorn
