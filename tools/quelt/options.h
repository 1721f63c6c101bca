// What the command line chose, shared by every command.
#ifndef QUELT_TOOL_OPTIONS_H
#define QUELT_TOOL_OPTIONS_H

#include <string>

namespace quelt::tool {

struct Options {
    std::string store;     // key-store directory; empty: $QUELT_STORE, else the per-user data directory
    std::string log;       // log file; empty: the per-user state directory
    bool verbose = false;  // the library's debug lines go to standard error
    std::string wrap = "none";  // init, rewrap: the custody ("none", "file:PATH", "pkcs11:URI", "dpapi:")
};

}  // namespace quelt::tool

#endif
