// The row's store against this host's custodies and its cache (home/row_open.h).

#include "home/row_open.h"

#include <cstdio>
#include <cstring>

#include "custody/custody.h"
#include "custody/policy.h"
#include "ring/merge.h"
#include "services.h"
#include "store/format.h"
#include "vorn.h"

namespace vorn {

RingNameParts NameOf(const KeyRing& ring) {
    RingNameParts parts{};
    if (!ParseRingName(ring.ringName, &parts)) parts.name[0] = '\0';
    return parts;
}

const char* Shown(const KeyRing& ring, char (&out)[256]) {
    DescribeHome(ring.home, out, sizeof out);
    return out;
}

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

bool AwayStatus(std::uint32_t status) {
    return status == VORN_E_HOME_UNREACHABLE || status == VORN_E_HOME_LOGIN || status == VORN_E_HOME_NO_DATABASE ||
           status == VORN_E_HOME_NO_RIGHT;
}

namespace {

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

}  // namespace

std::uint32_t OpenRowBytes(const HomeRow& row, const KeyRing& like, KeyRing* opened, const char* moving) {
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

std::uint32_t CheckRow(const HomeRow& row, const KeyRing& cache, KeyRing* fromRow, const char* moving) {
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

}  // namespace vorn
