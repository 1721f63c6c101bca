// A key ring's home as quelt shows it: what vorn says of the row, in words.
#ifndef QUELT_TOOL_HOME_TEXT_H
#define QUELT_TOOL_HOME_TEXT_H

#include <string>

#include "vorn.h"

namespace quelt::tool {

// "generation 7, read 2026-12-25 21:00:00", and what the last look found when
// it was not the row itself; earlier: the read was an earlier command's, since
// this one could not read the row.
std::string RowText(const PlimHomeInfo& info, bool earlier = false);

}  // namespace quelt::tool

#endif
