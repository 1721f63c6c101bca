#include "status_text.h"

#include <cstdio>

#include "tolq.h"
#include "vorn.h"

namespace quelt::tool {

std::string DescribeStatus(std::int32_t status, StatusSource source) {
    if (status == -1) return "status -1: refused by quelthavenvorn (input beyond limits)";
    const auto code = static_cast<std::uint32_t>(status);
    const char* meaning = source == StatusSource::kVorn ? PlimStatusText(code) : TolqStatusText(code);
    char number[32];
    std::snprintf(number, sizeof number, "status 0x%X: ", static_cast<unsigned>(code));
    return std::string(number) + (meaning != nullptr ? meaning : "unknown status");
}

}  // namespace quelt::tool
