// The clock slot: local time through the platform's thread-safe conversion.
#include "callbacks/platform.h"
#include "callbacks/services.h"

namespace quelt {

// 0 for a time the platform cannot convert, so that the caller falls back to
// a form of its own rather than print whatever the result held.
std::int32_t toLocalTime(const std::int64_t* time, std::tm* result) {
    return LocalTime64(result, time) == 0 ? 1 : 0;
}

}  // namespace quelt
