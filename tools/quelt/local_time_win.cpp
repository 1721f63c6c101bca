// Local time on Windows. strftime's %z gives a zone name there, so the UTC
// offset is worked out from the broken-down time itself.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform.h"

namespace quelt::tool {

std::string LocalTimeText(std::int64_t seconds) {
    __time64_t time = seconds;
    std::tm local{};
    char text[64];
    if (_localtime64_s(&local, &time) != 0 || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return "unknown";
    std::tm copy = local;
    long long offset = static_cast<long long>(_mkgmtime64(&copy)) - seconds;
    long long minutes = std::llabs(offset) / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, " %c%02lld%02lld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(text) + zone;
}

}  // namespace quelt::tool
