/*
 * Keeps one process-wide record of a ring id and the highest generation noted for it, and warns
 * when that ring is loaded below it. NoteSeen alone moves the record; NoteRollback only reads it.
 */
#include "store/rollback_log.h"

#include <cstdint>
#include <cstring>

#include "services.h"

namespace vorn {
namespace {

struct LastSeen {
    bool any;
    unsigned char ringId[kRingIdBytes];
    std::uint64_t generation;
};
LastSeen gLastSeen{};

}  // namespace

void NoteSeen(const KeyRing& ring) {
    const bool same = gLastSeen.any && std::memcmp(gLastSeen.ringId, ring.ringId, kRingIdBytes) == 0;
    // Another ring replaces the record even at a lower generation, since generations compare only
    // within one ring id.
    if (!same || ring.generation > gLastSeen.generation) {
        gLastSeen.any = true;
        std::memcpy(gLastSeen.ringId, ring.ringId, kRingIdBytes);
        gLastSeen.generation = ring.generation;
    }
}

void NoteRollback(const KeyRing& loaded, const char* primaryPath) {
    // With generation 9 noted, a load at 7 is logged and one at 9 is not.
    if (!gLastSeen.any || std::memcmp(gLastSeen.ringId, loaded.ringId, kRingIdBytes) != 0 ||
        loaded.generation >= gLastSeen.generation) {
        return;
    }
    VORN_LOG(kLogWarning, "key store %s opens at generation %llu, below generation %llu that this process saw "
                          "of it: both copies were put back to an older state",
             primaryPath, static_cast<unsigned long long>(loaded.generation),
             static_cast<unsigned long long>(gLastSeen.generation));
}

}  // namespace vorn
