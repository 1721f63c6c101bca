// Times of keys as UTC text, "2026-12-24T02:30:00Z", and back, and the
// rotation period as text. Plain calendar arithmetic, so that both platforms
// give the same text.
#ifndef QUELT_TOOL_TIME_TEXT_H
#define QUELT_TOOL_TIME_TEXT_H

#include <cstdint>
#include <string>

namespace quelt::tool {

// seconds since 1970-01-01 UTC as "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcTimeText(std::int64_t seconds);

// "YYYY-MM-DD" (00:00 UTC of that day) or "YYYY-MM-DDTHH:MM:SSZ" as seconds
// since 1970-01-01 UTC. False for any other text or a date that does not exist.
bool ParseUtcTime(const std::string& text, std::int64_t* seconds);

// "every 30 days", "every 12 hours", "every 90 seconds" (whichever unit
// divides the period), or "off" for 0.
std::string RotationText(std::int64_t seconds);


}  // namespace quelt::tool

#endif
