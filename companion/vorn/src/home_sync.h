// The ring in memory and the two files (this host's cache) kept in step
// with the ring's home, the row every host shares. Reads stay local: the
// row's generation is asked at most once per refresh interval, and the ring
// only when it moved. Writes are one transaction on the row, built from the
// row, and reach the cache only after the commit. Nothing here ever makes a
// key because the home is away, gone or wrong: the cache is served, and
// writes are refused with the home's status until an operator pushes.
#ifndef VORN_HOME_SYNC_H
#define VORN_HOME_SYNC_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ring/key_ring.h"
#include "store/key_store.h"
#include "locks.h"
#include "store/home_calls.h"  // JoinHome
#include "store/home_settings.h"
#include "vorn.h"

namespace vorn {

using RingMaker = std::function<std::uint32_t(KeyRing* current, KeyRing* next)>;
using RingAnnouncer = std::function<void(const KeyRing& next)>;

// After initialisation loaded *loaded from the files, under the store lock:
// notes its home (the host's configured one, when it names this ring) without
// asking it, so that a start from the cache waits on no network; the first
// look (LookAtHome) does what the home has to say. Fails only for a home
// text this build cannot use (VORN_E_HOME_UNSUPPORTED where the platform has
// no home, VORN_E_HOME_PASSWORD, VORN_E_BAD_ARGUMENT).
std::uint32_t SyncAtOpen(KeyRing* loaded);

// A look at the row now, under the work mutex: the first one after a start
// from the cache takes a newer row, re-points the files to the host's
// configured home (offering the cache to a new home without the row) and
// logs a home that is away, gone, older, damaged or foreign; the next ones
// are RefreshFromHome.
void LookAtHome();

// Whether a look is due at once: a start from the cache whose row nobody read yet.
bool FirstLookDue();

// The connection text the next look uses, under the work mutex; false for a ring without a home.
bool HomeToLook(char (&home)[kMaxHomeText + 1]);

// A look that found the home away (status): logged once per change, as any
// row status. Under the work mutex.
void NoteLookFailed(std::uint32_t status);

// Whether the last look found the home away (unreachable, or the login, the
// database or a right refused).
bool HomeAway();

// When the next look is due (INT64_MAX: no home), and putting it off to
// seconds from now; the refresh interval of the ring.
std::int64_t NextLookAt();
void PutOffNextLook(std::int64_t seconds);
std::int64_t RefreshSeconds();

// A write of a ring with a home: make builds the next ring from the row
// (locked for the transaction), which is then committed, and only then
// written to the files and taken into memory. cache is the ring the files
// hold, consumed. The caller holds the work mutex and the store lock, held,
// which is given back while the home is asked and taken again for the files.
// moving (may be null) is the custody a rewrap moves to: this host's own
// for the row as much as the cache's, since the row may be in it already.
std::uint32_t RewriteAtHome(const char* call, const char* undone, KeyRing* cache, const RingMaker& make,
                            const RingAnnouncer& announce, StoreLock* held, const char* moving = nullptr);

// An encryption's or a lookup's nudge: nothing while the refresh interval
// runs, one atomic load for a ring without a home; then it wakes the
// background look, or, where none runs, looks itself.
void RefreshIfDue();

// For an id above the highest: whether the row may be asked now (once per
// refresh interval, so that a flood of forged ids costs one query). Claims
// the slot. False for a ring without a home.
bool IdCheckAllowed();

// Asks the row's generation and takes a newer ring. The caller holds the work mutex.
void RefreshFromHome();

// The calls of an operator and of a status, under the work mutex; a status
// looks at the row first (LookAtHome).
std::uint32_t PushToHome(std::uint32_t* what);
std::uint32_t PullFromHome();
void DescribeHomeState(PlimHomeInfo* info);

// Notes the ring just opened (its refresh interval); ForgetHome drops it all
// and closes the connection, under both thread mutexes.
void NoteHomeOpened(const KeyRing& ring);
void ForgetHome();

}  // namespace vorn

#endif
