// Status codes as text for the one line that a failure prints.
#ifndef QUELT_TOOL_STATUS_TEXT_H
#define QUELT_TOOL_STATUS_TEXT_H

#include <cstdint>
#include <string>

namespace quelt::tool {

// The call that gave the status. -1 is quelthavenvorn's own failure, and what
// it means depends on the call; vorn's codes pass through any of them.
enum class StatusCall { kInit, kRelease, kEncrypt, kDecrypt, kKeyRing };

// "status 0x2007: the cipher text was changed or made with another key".
// The meaning is the text of the companion whose range holds the code,
// whichever library the call went to (quelthavenvorn_status.hpp).
std::string DescribeStatus(std::int32_t status, StatusCall call);

}  // namespace quelt::tool

#endif
