/*
 * Turns a home row's read time, generation and last status into one line of text.
 */
#include "home_text.h"

#include "status_text.h"
#include "platform.h"

namespace quelt::tool {

std::string RowText(const PlimHomeInfo& info, bool earlier) {
    std::string text = info.rowRead == 0 ? std::string("never read")
                                          : "generation " + std::to_string(info.rowGeneration) + ", read " +
                                                LocalTimeText(info.rowRead) + (earlier ? " by an earlier command" : "");
    // Added to either form, so a failed look after a good read shows both the old generation and
    // the failure.
    if (info.rowStatus != VORN_OK)
        text += "; last look: " + DescribeStatus(static_cast<std::int32_t>(info.rowStatus), StatusCall::kKeyRing);
    return text;
}

}  // namespace quelt::tool
