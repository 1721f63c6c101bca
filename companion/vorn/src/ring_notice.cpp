/*
 * Keeps one notice pointer and calls it on request; setting null turns it off.
 */
#include "ring_notice.h"

#include <atomic>

namespace vorn {
namespace {

std::atomic<PlimRingNotice> gNotice{nullptr};

}  // namespace

void SetRingNotice(PlimRingNotice notice) { gNotice.store(notice); }

void NoteRingChanged() {
    // A single load, so the pointer tested is the one called.
    if (PlimRingNotice notice = gNotice.load()) notice();
}

}  // namespace vorn
