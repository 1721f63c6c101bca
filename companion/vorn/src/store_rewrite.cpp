/*
 * Refuses and logs a write when this process uses the store read-only.
 */
#include "store_rewrite.h"

namespace vorn {

std::uint32_t Writable(const char* call, const char* undone) {
    if (!gState.readOnly) return VORN_OK;
    VORN_LOG(kLogError, "%s: the key store is used read-only here; not %s", call, undone);
    return VORN_E_READ_ONLY;
}

}  // namespace vorn
