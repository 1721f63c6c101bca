/*
 * Finds the file named in a PKCS#11 URI's query and, the other way round, encodes a path for use
 * there. FindPinFile splits the query at each "&" before decoding, so an encoded "&" inside a path
 * does not end the value.
 */
#include "pin_source.h"

#include <algorithm>
#include <cstdio>

namespace quelt::tool {
namespace {

const std::string kPkcs11 = "pkcs11:";
const std::string kPinSource = "pin-source=";
const std::string kFile = "file:";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(const std::string& text) {
    std::string plain;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        // An incomplete or non-hex escape is kept as written: "%41" gives 4 * 16 + 1 = 65, "A",
        // while a trailing "%4" stays "%4".
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            plain += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

bool IsPlain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

bool FindPinFile(const std::string& uri, PinFile* found) {
    const std::string::size_type query = uri.find('?');
    if (uri.compare(0, kPkcs11.size(), kPkcs11) != 0 || query == std::string::npos) return false;
    for (std::string::size_type at = query + 1; at < uri.size();) {
        // The last attribute has no "&" after it, so npos is cut down to the URI's length.
        const std::string::size_type end = std::min(uri.find('&', at), uri.size());
        if (uri.compare(at, kPinSource.size(), kPinSource) == 0) {
            std::string source = PercentDecoded(uri.substr(at + kPinSource.size(), end - at - kPinSource.size()));
            if (source.compare(0, kFile.size(), kFile) != 0) return false;
            source.erase(0, kFile.size());
            if (source.compare(0, 2, "//") == 0) source.erase(0, 2);
            // The offsets count encoded bytes: "pkcs11:?pin-source=file:/a%20b" gives 19 and 30,
            // with path "/a b".
            found->valueBegin = at + kPinSource.size();
            found->valueEnd = end;
            found->path = source;
            return true;
        }
        at = end + 1;
    }
    return false;
}

std::string PinSourceValue(const std::string& path) {
    std::string value = kFile;
    // Unsigned, so a byte above 127 prints as two hex digits: 0xE9 becomes "%E9", which with its
    // NUL fills escaped.
    for (unsigned char c : path) {
        if (IsPlain(c)) {
            value += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            value += escaped;
        }
    }
    return value;
}

}  // namespace quelt::tool
