// quelt's own log file kept from growing without end: the library appends to
// it on every run and never trims it.
#ifndef QUELT_TOOL_LOG_BOUND_H
#define QUELT_TOOL_LOG_BOUND_H

#include <cstdint>
#include <string>

namespace quelt::tool {

// The size past which the log file quelt chose is moved aside.
constexpr std::int64_t kMostLogBytes = std::int64_t{1} << 20;

// Moves the regular file at path to path.1, replacing an older one there,
// once it holds more than kMostLogBytes; the library then starts a new one.
// Empty when nothing had to move or it moved; otherwise why it could not.
std::string MoveFullLogAside(const std::string& path);

}  // namespace quelt::tool

#endif
