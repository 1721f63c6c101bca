// The notice a companion gives to hear that the ring in memory was replaced
// or released, so that it can wipe what it derived from the ring's keys.
#ifndef VORN_RING_NOTICE_H
#define VORN_RING_NOTICE_H

#include "vorn.h"

namespace vorn {

void SetRingNotice(PlimRingNotice notice);
// Calls the notice, if one is set; called with the ring lock held.
void NoteRingChanged();

}  // namespace vorn

#endif
