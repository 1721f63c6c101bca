// What the last look at the row found and the host's configured home, as
// the ring's sync with its home keeps them (home_sync_shared.h).

#include "home_sync_shared.h"

#include <openssl/sha.h>

#include <cstring>

#include "home/row_open.h"
#include "home_sync.h"
#include "library_state.h"
#include "services.h"
#include "vorn.h"

namespace vorn {

RowState gRow;
bool gFirstLookDue = false;
Repointed gRepointed = Repointed::kNo;

namespace {

// The home this process was configured with at open (TakeConfiguredHome),
// for its ring's name; empty for none. Rings read from the files later (a
// write, a push) still name what the files hold until the home has answered.
char gConfiguredHome[kMaxHomeText + 1];
char gConfiguredRingName[kMaxRingName + 1];

}  // namespace

void ApplyConfigured(KeyRing* ring) {
    if (gConfiguredHome[0] == '\0' || !HasHome(*ring)) return;
    RingNameParts configured{};
    if (!ParseRingName(gConfiguredRingName, &configured)) return;
    if (std::strcmp(configured.name, NameOf(*ring).name) != 0) return;
    std::memcpy(ring->home, gConfiguredHome, sizeof ring->home);
    std::memcpy(ring->ringName, gConfiguredRingName, sizeof ring->ringName);
}

void NoteDigest(const unsigned char* store, std::size_t size) { SHA256(store, size, gRow.digest); }

void ForgetDigest() { std::memset(gRow.digest, 0, sizeof gRow.digest); }

void NoteRowRead(std::uint64_t generation) {
    const std::int64_t now = Now();
    gRow.generation = generation;
    gRow.read = now;
    gNextRefresh.store(now + gRefreshSeconds.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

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

namespace {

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

}  // namespace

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
