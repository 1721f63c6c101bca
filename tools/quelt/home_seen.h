// When a quelt command on this host last read a store's home row. Each
// command is a process of its own, and vorn knows only its own reads: without
// this, a status while the home is away would say the row was never read,
// though the status before it read it a minute earlier.
#ifndef QUELT_TOOL_HOME_SEEN_H
#define QUELT_TOOL_HOME_SEEN_H

#include <cstdint>
#include <string>

#include "vorn.h"

namespace quelt::tool {

struct SeenRead {
    std::int64_t read = 0;  // seconds since 1970 UTC; 0 for none kept
    std::uint64_t generation = 0;
};

// The read last kept for the store whose primary file is primary.
SeenRead LastSeenRead(const std::string& primary);

// Keeps info's read of the row, when this process made one. A failure only
// loses the note: it never stops the command.
void KeepSeenRead(const std::string& primary, const PlimHomeInfo& info);

}  // namespace quelt::tool

#endif
