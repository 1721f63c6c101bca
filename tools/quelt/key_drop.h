// What drop and its old name retire share: keys taken out of the ring for
// good. Without --yes they only show what would go, since every text under a
// dropped key is lost.
#ifndef QUELT_TOOL_KEY_DROP_H
#define QUELT_TOOL_KEY_DROP_H

#include <string>
#include <vector>

#include "place_options.h"
#include "result_channel.h"
#include "session.h"
#include "vorn.h"

namespace quelt::tool {

// Without yes: shows the keys in chosen that would go and what it costs, and
// the command line that drops them; exits 0. With yes: drops them in one call and says which went. kept
// follows either list. Closes session; returns an exit code.
int DropOrShow(const char* command, bool yes, const ResultChannel& out, KeyStoreSession& session,
               const std::vector<PlimKeyInfo>& chosen, const std::string& kept);

// Drops (or with yes false, shows) every retired key whose retirement time is
// before date, as option (--retired-before) gave it; a key whose time is
// unknown is kept and named. Returns an exit code.
int DropRetiredBefore(const char* command, const PlaceOptions& place, const std::string& option,
                      const std::string& date, bool yes, const ResultChannel& out);

}  // namespace quelt::tool

#endif
