// Status codes as text for the one line that a failure prints.
#ifndef QUELT_TOOL_STATUS_TEXT_H
#define QUELT_TOOL_STATUS_TEXT_H

#include <cstdint>
#include <string>

namespace quelt::tool {

// The call that gave the status. -1 is quelthavenvorn's own failure, and what
// it means depends on the call; vorn's codes pass through any of them.
enum class StatusCall { kInit, kRelease, kEncrypt, kDecrypt, kKeyRing };

// "status 0x2007: the cipher text was changed, or made with another key".
// The meaning is picked by the code's range, vorn's (0x10xx) or tolq's
// (0x20xx), whichever library the call went to.
std::string DescribeStatus(std::int32_t status, StatusCall call);

}  // namespace quelt::tool

#endif
