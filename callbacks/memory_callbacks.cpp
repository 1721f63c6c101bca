// The memory slots are the C heap and memcmp themselves; only the hooks need a body.
#include "callbacks/services.h"

namespace quelt {

void idleHook() {}

}  // namespace quelt
