// What to look at when a custody fails: the key file or PIN file that its
// custody text names, added to the status line so that no one needs the log
// (or -v) to learn which file it was.
#ifndef QUELT_TOOL_CUSTODY_HINT_H
#define QUELT_TOOL_CUSTODY_HINT_H

#include <cstdint>
#include <string>

namespace quelt::tool {

// " (key file /media/key/quelt.key)" for a file: custody's refusal,
// " (PIN file /run/secrets/pin)" for a PIN file the token's URI names; empty
// when the status is not about such a file or custody names none.
std::string CustodyHint(std::uint32_t status, const std::string& custody);

}  // namespace quelt::tool

#endif
