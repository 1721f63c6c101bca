#include "status_text.h"

#include <cstdio>

#include "quelthavenvorn.h"
#include "quelthavenvorn_status.hpp"
#include "text_input.h"

namespace quelt::tool {
namespace {

// quelt refuses a longer text itself with the same words (commands.cpp); the
// limit is what tolq's overhead leaves of the largest cipher text.
static_assert(kMostPlainBytes == QUELT_MAX_PLAIN_BYTES, "the limit named below");

// What quelthavenvorn's own -1 stands for in each call; null where it never gives one.
const char* OwnFailure(StatusCall call) {
    switch (call) {
        case StatusCall::kInit: return "null key-store path";
        case StatusCall::kRelease: return "vorn could not finalise; the log names its status";
        case StatusCall::kEncrypt:
            return "the text is longer than " QUELT_TEXT_OF(QUELT_MAX_PLAIN_BYTES) " bytes, or the cipher length or "
                   "Base64 framing failed";
        case StatusCall::kDecrypt: return "input beyond limits, or no Base64 decoder could be made";
        case StatusCall::kKeyRing: break;
    }
    return nullptr;
}

const char* MeaningOf(std::uint32_t code) {
    const char* text = quelthavenvorn::CompanionText(code);
    return text != nullptr ? text : "unknown status";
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
