// The PIN file that a pkcs11: URI names by "?pin-source=file:PATH", read as
// vorn reads it: percent-decoded, "file:///path" the same as "file:/path".
#ifndef QUELT_TOOL_PIN_SOURCE_H
#define QUELT_TOOL_PIN_SOURCE_H

#include <cstddef>
#include <string>

namespace quelt::tool {

struct PinFile {
    std::size_t valueBegin = 0;  // the value after "pin-source=", as written in the URI
    std::size_t valueEnd = 0;
    std::string path;            // decoded
};

// True when uri is a pkcs11: URI whose pin-source names a file.
bool FindPinFile(const std::string& uri, PinFile* found);

// path written as a pin-source value: "file:" and the path, every byte but
// letters, digits, "/", "-", ".", "_" and "~" percent-encoded.
std::string PinSourceValue(const std::string& path);

}  // namespace quelt::tool

#endif
