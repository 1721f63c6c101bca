#include "status_text.h"

#include <cstdio>

#include "text_input.h"
#include "tolq.h"
#include "vorn.h"

namespace quelt::tool {
namespace {

// quelt refuses a longer text itself with the same words (commands.cpp).
static_assert(kMostPlainBytes == 960, "the limit named below");

// What quelthavenvorn's own -1 stands for in each call; null where it never gives one.
const char* OwnFailure(StatusCall call) {
    switch (call) {
        case StatusCall::kInit: return "null key-store path";
        case StatusCall::kRelease: return "vorn could not finalise; the log names its status";
        case StatusCall::kEncrypt: return "the text is longer than 960 bytes, or the cipher length or Base64 framing failed";
        case StatusCall::kDecrypt: return "input beyond limits, or no Base64 decoder could be made";
        case StatusCall::kKeyRing: break;
    }
    return nullptr;
}

const char* MeaningOf(std::uint32_t code) {
    switch (code & 0xFFFFF000u) {
        case 0x1000u: return PlimStatusText(code);
        case 0x2000u: return TolqStatusText(code);
        default: return "unknown status";
    }
}

}  // namespace

std::string DescribeStatus(std::int32_t status, StatusCall call) {
    const char* own = status == -1 ? OwnFailure(call) : nullptr;
    if (own != nullptr) return std::string("status -1: refused by quelthavenvorn (") + own + ")";
    const auto code = static_cast<std::uint32_t>(status);
    char number[32];
    std::snprintf(number, sizeof number, "status 0x%X: ", static_cast<unsigned>(code));
    return number + std::string(MeaningOf(code));
}

}  // namespace quelt::tool
