// Local time on POSIX systems, in the shape of _localtime64_s.
#include <cerrno>
#include <ctime>

#include "callbacks/platform.h"

namespace quelt {

int LocalTime64(std::tm* result, const std::int64_t* time) {
    if (result == nullptr || time == nullptr) return EINVAL;
    const std::time_t value = static_cast<std::time_t>(*time);
    return ::localtime_r(&value, result) != nullptr ? 0 : EINVAL;
}

}  // namespace quelt
