// Local time on Windows: the C runtime's _localtime64_s, result first.
#include <cerrno>
#include <ctime>

#include "callbacks/platform.h"

namespace quelt {

int LocalTime64(std::tm* result, const std::int64_t* time) {
    if (result == nullptr || time == nullptr) return EINVAL;
    const __time64_t value = static_cast<__time64_t>(*time);
    return _localtime64_s(result, &value);
}

}  // namespace quelt
