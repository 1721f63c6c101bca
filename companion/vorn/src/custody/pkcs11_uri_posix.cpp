// The PKCS#11 custody's URI, checked before any module is loaded, and the
// PIN it points to (pkcs11_posix.h).

#include "custody/pkcs11_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "custody/custody.h"
#include "services.h"
#include "vorn.h"

namespace vorn {
namespace pkcs11 {
namespace {

constexpr std::int32_t kOpenSecret = 3;
constexpr const char kFileScheme[] = "file:";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// An attribute's name for a log line: as written when it looks like one.
std::string ShownName(const char* name, std::size_t len) {
    if (len == 0 || len > 32) return "(unnamed)";
    for (std::size_t i = 0; i < len; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return "(unnamed)";
    }
    return std::string(name, len);
}

// p11-kit hands out the URI's values as C strings, so a NUL written as %00
// would cut one short ("module-path=/lib/a.so%00junk" loads /lib/a.so while
// the store's text says more), and other control characters have no place in
// a name, a path or a label. Every value but id's (binary, any byte) is
// checked as written. A control character written as itself is refused
// anywhere: the URI goes into log lines. An attribute given twice is refused
// too: p11-kit takes the last, a reader of the text the first, so a policy
// could be met by one token while another is opened.
std::uint32_t CheckUriText(const char* text) {
    const char* scheme = std::strchr(text, ':');
    const char* at = scheme != nullptr ? scheme + 1 : text;
    bool query = false;
    std::vector<std::string> seen;  // names, the query's marked with '?'
    while (*at != '\0') {
        const char* end = at + std::strcspn(at, query ? "&" : ";?");
        const char* equals = at;
        while (equals < end && *equals != '=') ++equals;
        const std::size_t nameLen = static_cast<std::size_t>(equals - at);
        const bool binary = !query && nameLen == 2 && std::strncmp(at, "id", 2) == 0;
        bool control = false;
        for (const char* c = at; c < end && !control; ++c) {
            unsigned char byte = static_cast<unsigned char>(*c);
            if (byte == '%' && c > equals && end - c >= 3 && HexDigit(c[1]) >= 0 && HexDigit(c[2]) >= 0) {
                byte = static_cast<unsigned char>(HexDigit(c[1]) * 16 + HexDigit(c[2]));
                c += 2;
                if (binary) continue;
            }
            control = IsControl(byte);
        }
        if (control) {
            VORN_LOG(kLogError, "PKCS#11 custody URI refused: its attribute %s holds a NUL (%%00) or another "
                     "control character", ShownName(at, nameLen).c_str());
            return VORN_E_BAD_ARGUMENT;
        }
        const std::string name = (query ? "?" : "") + std::string(at, nameLen);
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            VORN_LOG(kLogError, "PKCS#11 custody URI refused: it repeats the attribute %s, which readers of the URI "
                     "would take in different ways", ShownName(at, nameLen).c_str());
            return VORN_E_CUSTODY_URI_REPEATED;
        }
        seen.push_back(name);
        if (*end == '\0') break;
        if (*end == '?') query = true;
        at = end + 1;
    }
    return VORN_OK;
}

}  // namespace

std::uint32_t Parse(const char* text, ParsedUri* parsed) {
    if (parsed->uri == nullptr) {
        VORN_LOG(kLogError, "PKCS#11 custody: no memory to parse its URI");
        return VORN_E_NO_MEMORY;
    }
    const int rc = p11_kit_uri_parse(text, P11_KIT_URI_FOR_ANY, parsed->uri);
    if (rc != P11_KIT_URI_OK) {
        VORN_LOG(kLogError, "PKCS#11 custody URI cannot be parsed: %s", p11_kit_uri_message(rc));
        return VORN_E_BAD_ARGUMENT;
    }
    if (p11_kit_uri_get_pin_value(parsed->uri) != nullptr) {
        VORN_LOG(kLogError, "PKCS#11 custody URI refused: it carries a PIN (pin-value=), which would lie in the store");
        return VORN_E_BAD_ARGUMENT;
    }
    const std::uint32_t status = CheckUriText(text);
    if (status != VORN_OK) return status;
    if (p11_kit_uri_any_unrecognized(parsed->uri)) {
        // p11-kit would match such a URI to no token at all.
        VORN_LOG(kLogError, "PKCS#11 custody URI %s has attributes p11-kit does not know", text);
        return VORN_E_BAD_ARGUMENT;
    }
    const CK_ATTRIBUTE* type = Attribute(parsed->uri, CKA_CLASS);
    if (type != nullptr &&
        (type->ulValueLen != sizeof(CK_OBJECT_CLASS) ||
         *static_cast<const CK_OBJECT_CLASS*>(type->pValue) != CKO_SECRET_KEY)) {
        VORN_LOG(kLogError, "PKCS#11 custody URI %s names an object that is not a secret key", text);
        return VORN_E_BAD_ARGUMENT;
    }
    if (Attribute(parsed->uri, CKA_LABEL) == nullptr && Attribute(parsed->uri, CKA_ID) == nullptr) {
        // Without either, any secret key in the token would do, and a second one would change which.
        VORN_LOG(kLogError, "PKCS#11 custody URI %s names no key (object= or id=)", text);
        return VORN_E_CUSTODY_URI_NO_KEY;
    }
    return VORN_OK;
}

namespace {

// The PIN file's bytes through the file slots, owner-only like a key file; one
// trailing newline is not part of the PIN.
std::uint32_t ReadPinFile(const char* path, Pin* pin) {
    const CallbackTable& io = Services();
    errno = 0;
    void* stream = io.openStream(path, kOpenSecret);
    if (stream == nullptr) {
        const int error = errno;
        if (error == EPERM || error == ELOOP) {
            VORN_LOG(kLogError, "PKCS#11 PIN file %s refused: not a regular file of this user's alone", path);
        } else {
            VORN_LOG(kLogError, "PKCS#11 PIN file %s cannot be opened: %s", path, std::strerror(error));
        }
        return VORN_E_CUSTODY_PIN_FILE;
    }
    std::size_t len = 0;
    unsigned char byte = 0;
    bool tooLong = false;
    while (io.readStream(&byte, 1, stream) == 1) {
        if (len == sizeof pin->bytes) {
            tooLong = true;
            break;
        }
        pin->bytes[len++] = byte;
    }
    OPENSSL_cleanse(&byte, sizeof byte);
    io.closeStream(stream);
    if (tooLong) {
        VORN_LOG(kLogError, "PKCS#11 PIN file %s refused: longer than %u bytes", path, static_cast<unsigned>(kMaxPin));
        return VORN_E_CUSTODY_PIN_FILE;
    }
    if (len > 0 && pin->bytes[len - 1] == '\n') --len;
    pin->len = len;
    return VORN_OK;
}

}  // namespace

std::uint32_t FindPin(P11KitUri* uri, Pin* pin, bool* given) {
    *given = false;
    const char* source = p11_kit_uri_get_pin_source(uri);
    if (source != nullptr) {
        if (std::strncmp(source, kFileScheme, std::strlen(kFileScheme)) != 0) {
            VORN_LOG(kLogError, "PKCS#11 pin-source %s is not a file: the PIN is read only from a file", source);
            return VORN_E_CUSTODY_PIN_FILE;
        }
        const char* path = source + std::strlen(kFileScheme);
        // file:///path names the same file as file:/path.
        if (std::strncmp(path, "//", 2) == 0) path += 2;
        const std::uint32_t status = ReadPinFile(path, pin);
        if (status != VORN_OK) return status;
        *given = true;
        return VORN_OK;
    }
    const char* value = std::getenv(kPinVariable);
    if (value == nullptr) return VORN_OK;
    const std::size_t len = std::strlen(value);
    if (len > sizeof pin->bytes) {
        VORN_LOG(kLogError, "PKCS#11 PIN in %s refused: longer than %u bytes", kPinVariable,
                 static_cast<unsigned>(kMaxPin));
        return VORN_E_CUSTODY_PIN;
    }
    std::memcpy(pin->bytes, value, len);
    pin->len = len;
    *given = true;
    return VORN_OK;
}

}  // namespace pkcs11

std::uint32_t Pkcs11UriNames(const char* uri, Pkcs11Names* names) {
    std::memset(names, 0, sizeof *names);
    pkcs11::ParsedUri parsed;
    const std::uint32_t status = pkcs11::Parse(uri, &parsed);
    if (status != VORN_OK) return status;
    // p11-kit pads a label with spaces, and leaves one the URI lacks all NULs.
    const CK_TOKEN_INFO* info = p11_kit_uri_get_token_info(parsed.uri);
    std::size_t length = sizeof info->label;
    while (length > 0 && (info->label[length - 1] == ' ' || info->label[length - 1] == '\0')) --length;
    names->hasToken = info->label[0] != '\0';
    std::memcpy(names->token, info->label, length);
    const char* name = p11_kit_uri_get_module_name(parsed.uri);
    const char* path = p11_kit_uri_get_module_path(parsed.uri);
    std::snprintf(names->moduleName, sizeof names->moduleName, "%s", name != nullptr ? name : "");
    std::snprintf(names->modulePath, sizeof names->modulePath, "%s", path != nullptr ? path : "");
    return VORN_OK;
}

}  // namespace vorn
