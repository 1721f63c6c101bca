// The rotation policy: an active key older than the store's rotation period
// is replaced, at initialisation and in a running process at its next
// encryption, which looks at the files for it at most once a minute.
#ifndef VORN_ROTATION_POLICY_H
#define VORN_ROTATION_POLICY_H

#include "ring/key_ring.h"

namespace vorn {

// Notes when ring, just installed as the ring in memory, needs its rotation
// by age. The caller holds the ring mutex.
void NoteRotationDue(const KeyRing& ring);

// Forgets it, as the ring in memory goes; under both thread mutexes.
void ForgetRotationDue();

// Replaces an active key older than the store's rotation period, when the
// files, read again under the store lock, still hold it: of many processes
// that find it overdue together, the first makes the new key and the others
// take it. A failure is logged and leaves the key in use: an old key is
// better than no encryption. when names the call in log lines. The caller
// holds the work mutex.
void RotateByAge(const char* when);

// An encryption's look at the rotation period: one atomic load while the
// active key is young, a clock read once it may be due, and the files at
// most once a minute, on one thread, while it is. A ring with a home asks
// its background look to rotate instead (home_refresher.h).
void RotateIfOverdue();

}  // namespace vorn

#endif
