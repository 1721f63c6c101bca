// The exports that serve a companion library rather than the host: key
// memory from the host's allocSecret, and the notice of a changed ring.
#include "ring_notice.h"
#include "services.h"
#include "vorn.h"

using namespace vorn;

extern "C" {

void* PlimAllocSecretEx(size_t count) {
    if (!HasOwnServices() || count == 0) return nullptr;
    return AllocateSecret(count);
}

void PlimFreeSecretEx(void* block, size_t count) {
    if (block == nullptr || !HasOwnServices()) return;
    ReleaseSecret(block, count);
}

uint32_t PlimSetRingNoticeEx(PlimRingNotice notice) {
    SetRingNotice(notice);
    return VORN_OK;
}

}  // extern "C"
