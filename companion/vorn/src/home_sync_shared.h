// What the files of the ring's sync with its home share (home_sync.h has
// its calls): what the last look at the row found, the host's configured
// home put into a ring, when the next look is due, and the writes of the
// files that the look and the writes both make.
//
// home_row_state.cpp keeps what the row was found to be, home_refresh_timing.cpp
// when it is asked next, home_look.cpp looks at it, and home_sync.cpp writes
// it: a first ring's join, a rewrite, a push and a pull.
#ifndef VORN_HOME_SYNC_SHARED_H
#define VORN_HOME_SYNC_SHARED_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "home/client.h"
#include "ring/key_ring.h"
#include "store/home_settings.h"

namespace vorn {

// When the row's generation is next asked (INT64_MAX: no home), and when an
// id above the highest may next ask it.
extern std::atomic<std::int64_t> gNextRefresh;
extern std::atomic<std::int64_t> gNextIdCheck;
extern std::atomic<std::int64_t> gRefreshSeconds;

// What the last look at the row found; under the work mutex.
struct RowState {
    std::uint64_t generation = 0;
    std::int64_t read = 0;
    std::uint32_t status = VORN_OK;
    // The SHA-256 of the store this process last took, wrote or refused; all
    // zeros for none, so that the first look fetches it once.
    unsigned char digest[kRowDigestBytes] = {};
};
extern RowState gRow;

// A start from the cache leaves its first look to LookAtHome; under the work mutex.
extern bool gFirstLookDue;

enum class Repointed { kNo, kOptions, kHome };
// What the first look has to tell the files; under the work mutex.
extern Repointed gRepointed;

// Puts the configured texts into ring, one of this ring's name read from the files.
void ApplyConfigured(KeyRing* ring);

// The store of the row last taken, written or refused, so that a look fetches it only when it changed.
void NoteDigest(const unsigned char* store, std::size_t size);
void ForgetDigest();

// The row's generation as just read, and the next look one refresh interval from now.
void NoteRowRead(std::uint64_t generation);

// Logs what the row is found to be when that changed since the last look, so
// that a home away for an hour costs a line, not one per interval.
void NoteRowStatus(std::uint32_t status, const KeyRing& ring, const char* serving);

// The files to ring, taken from row with our texts put in (same: the row's
// header named them already, and its bytes are written as they are).
std::uint32_t WriteTaken(const HomeRow& row, const KeyRing& ring, bool same);

// The files' fingerprints now as the ring in memory's; known tells whether they are trusted.
void KeepFingerprints(bool known);

}  // namespace vorn

#endif
