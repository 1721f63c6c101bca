// The last-seen generation: the newest ring this process has held, across
// finalisations, so that a store put back whole to an older state (both
// copies) is at least logged. Changed under both thread mutexes, like the
// state record.
#ifndef VORN_ROLLBACK_LOG_H
#define VORN_ROLLBACK_LOG_H

#include "ring/key_ring.h"

namespace vorn {

// Notes ring, just installed, as seen when it is another ring or newer.
void NoteSeen(const KeyRing& ring);

// Logs a store (its primary at primaryPath) that opens below the generation
// this process last saw of it: both copies were put back, which brings
// dropped keys and an old period back.
void NoteRollback(const KeyRing& loaded, const char* primaryPath);

}  // namespace vorn

#endif
