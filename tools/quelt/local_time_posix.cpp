// Local time on POSIX systems.
#include <ctime>

#include "platform.h"

namespace quelt::tool {

// Gives local time with its UTC offset: 0 in a UTC zone is "1970-01-01 00:00:00 +0000". A failed
// conversion gives "unknown".
std::string LocalTimeText(std::int64_t seconds) {
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    char text[64];
    if (localtime_r(&time, &local) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local) == 0)
        return "unknown";
    return text;
}

}  // namespace quelt::tool
