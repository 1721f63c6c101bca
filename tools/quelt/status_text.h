// Status codes as text for the one line that a failure prints.
#ifndef QUELT_TOOL_STATUS_TEXT_H
#define QUELT_TOOL_STATUS_TEXT_H

#include <cstdint>
#include <string>

namespace quelt::tool {

// Which companion answered: vorn for the key store, tolq for encryption.
enum class StatusSource { kVorn, kTolq };

// "status 0x2007: the cipher text was changed, or made with another key"; -1
// is quelthavenvorn's own refusal and is named as such.
std::string DescribeStatus(std::int32_t status, StatusSource source);

}  // namespace quelt::tool

#endif
