// What the command line chose, shared by every command.
#ifndef QUELT_TOOL_OPTIONS_H
#define QUELT_TOOL_OPTIONS_H

#include <cstdint>
#include <string>

namespace quelt::tool {

struct Options {
    std::string store;     // key-store directory; empty: $QUELT_STORE, else the per-user data directory
    std::string log;       // log file; empty: the per-user state directory
    bool verbose = false;  // the library's debug lines go to standard error
    std::string wrap = "none";  // init, rewrap: the custody ("none", "file:PATH", "pkcs11:URI", "dpapi:")
    bool json = false;          // status: one JSON object instead of lines
    std::string every;          // rotate: the rotation period in days, or "off"; empty: make a new key
    std::string before;         // retire: keys retired before this UTC date or time are dropped
    std::uint32_t key = 0;      // drop: the id of the key to drop
    bool yes = false;           // retire, drop: drop for real; without it they only show what would go
};

}  // namespace quelt::tool

#endif
