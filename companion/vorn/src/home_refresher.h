// The background look at a ring's home: a thread of vorn's that looks at the
// row once per refresh interval (less often after failed looks), rotates by
// age a ring that has a home, and answers a decryption's request for an id
// above the highest, so that no encryption or decryption waits on the
// network or on a lock held across it. Each look first asks the home on a
// connection of its own, holding no lock (ProbeHome); only a home that
// answered is looked at under the work mutex (LookAtHome).
//
// home_refresher.cpp, with its platform's part (home_refresher_platform.h);
// where there is no home client (home_refresher_unsupported.cpp), and in a
// forked child whose parent's thread did not come along, none runs and the
// callers look inline, as they did before there was one.
#ifndef VORN_HOME_REFRESHER_H
#define VORN_HOME_REFRESHER_H

#include <cstdint>

namespace vorn {

// Starts the refresher for the ring just opened with a home, first look at
// once; the caller holds the work mutex. A refresher that cannot start is
// logged, and the callers look inline.
void StartRefresher();

// Stops the refresher; the caller holds no mutex of vorn's (the refresher may
// be waiting for the work mutex). One that is waiting on the home is not
// waited for: it ends on its own once the network gives it back, touching
// nothing of the library's.
void StopRefresher();

// Whether a refresher of this process runs.
bool RefresherRuns();

// Asks for a look now; false when none runs.
bool WakeRefresher();

// Asks for a rotation by age at a look now; false when none runs.
bool AskRefresherToRotate();

// For an id above the highest: asks for a look at the files and, when
// withRow, at the row, and waits until it is done or boundMs ran out. False
// when none runs.
bool AwaitRefresherLook(bool withRow, std::int64_t boundMs);

}  // namespace vorn

#endif
