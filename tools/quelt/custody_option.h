// --wrap of init and rewrap: the custody text as a store keeps it.
#ifndef QUELT_TOOL_CUSTODY_OPTION_H
#define QUELT_TOOL_CUSTODY_OPTION_H

#include <string>

namespace quelt::tool {

// The custody text of --wrap as the store will keep it: a relative file:
// path, and a relative pin-source=file: path of a pkcs11: URI, made
// absolute, so that the store opens from any current directory.
// False, with its line printed, for a PIN on the command line, a path that
// cannot be made absolute, or a text longer than a store keeps.
bool CustodyOption(const char* command, const std::string& wrap, std::string* custody);

// The line of a --wrap that vorn knows no custody for.
void ReportUnknownCustody(const char* command);

}  // namespace quelt::tool

#endif
