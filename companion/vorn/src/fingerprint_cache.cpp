/*
 * Fingerprints the primary and backup store files around a load and later compares fresh ones with
 * those kept, where gFingerprinted alone decides whether the kept ones count.
 */
#include "fingerprint_cache.h"

#include <cstring>

#include "library_state.h"
#include "locks.h"
#include "services.h"

namespace vorn {
namespace {

Fingerprints gFingerprints = {};
bool gFingerprinted = false;

}  // namespace

void TakeFingerprints(Fingerprints out) {
    const VornServices& services = OwnServices();
    // Zeroing makes two failed attempts compare equal, so a copy absent both times counts as
    // unchanged.
    if (services.fileFingerprint(gState.primaryPath, out[0]) != 1) std::memset(out[0], 0, sizeof out[0]);
    if (services.fileFingerprint(gState.backupPath, out[1]) != 1) std::memset(out[1], 0, sizeof out[1]);
}

void RecordFingerprints(const Fingerprints now, bool known) {
    RingLock lock;
    gFingerprinted = known;
    if (known) std::memcpy(gFingerprints, now, sizeof(Fingerprints));
}

bool FilesUnchanged() {
    if (!gFingerprinted) return false;
    Fingerprints now;
    TakeFingerprints(now);
    return std::memcmp(now, gFingerprints, sizeof now) == 0;
}

void ForgetFingerprints() { gFingerprinted = false; }

std::uint32_t LoadFingerprinted(LoadMode mode, KeyRing* ring, bool* copiesMatch, const char* creationCustody,
                                const char* knownCustody) {
    Fingerprints before;
    TakeFingerprints(before);
    const std::uint32_t status = LoadStore(Paths(), mode, ring, copiesMatch, creationCustody, knownCustody);
    // A failed load leaves the earlier record and its flag as they were.
    if (status != VORN_OK) return status;
    Fingerprints after;
    TakeFingerprints(after);
    // Without the lock, if before[1] and after[1] differ, known is false and FilesUnchanged then
    // returns false without fingerprinting again.
    RecordFingerprints(after, gState.storeLock != nullptr || std::memcmp(before, after, sizeof after) == 0);
    return VORN_OK;
}

}  // namespace vorn
