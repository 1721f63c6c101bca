// The key ring as quelt shows it: its keys read from vorn, their states and
// times as text. No key bytes are ever read here.
#ifndef QUELT_TOOL_KEY_RING_H
#define QUELT_TOOL_KEY_RING_H

#include <cstdint>
#include <string>
#include <vector>

#include "vorn.h"

namespace quelt::tool {

// Every key of the initialised ring, ids rising. Returns an exit code; a
// failure has printed its line.
int ListKeys(const char* command, std::vector<PlimKeyInfo>* keys);

// "active", "retired"; "unknown" for a state this build does not know.
const char* KeyStateName(std::uint32_t state);

// "created 2026-12-24T02:30:00Z" and, for a retired key, ", retired ..."
// ("retired unknown" when vorn does not know when).
std::string KeyTimesText(const PlimKeyInfo& key);

}  // namespace quelt::tool

#endif
