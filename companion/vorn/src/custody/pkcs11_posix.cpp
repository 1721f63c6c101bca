// PKCS#11 custody on POSIX systems, through p11-kit. The URI names the module
// (module-path=, module-name=, or else every module p11-kit is configured
// with), the token, and a secret AES key in it. The ring key is wrapped and
// unwrapped by the token itself with AES-GCM, so the custody key never enters
// this process; the wrapped form is IV || cipher text || tag.
//
// The URI comes from the store's clear header, which anyone who can write a
// copy of the store may have chosen, and the token may hold objects that
// others put there. So a module-path= is loaded only from a file and folders
// no other user may change (module_rights.h), and a key is taken only when
// the token says it is what GenerateKey makes: a private, sensitive,
// non-extractable AES-256 token key.
#include <openssl/crypto.h>
#include <p11-kit/p11-kit.h>
#include <p11-kit/uri.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "custody/custody.h"
#include "custody/module_rights.h"
#include "services.h"
#include "vorn.h"

namespace vorn {
namespace {

constexpr std::size_t kIvBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kWrappedBytes = kIvBytes + kRingKeyBytes + kTagBytes;
// Binds a wrapped ring key to this use of the token's key (GCM's associated data).
constexpr unsigned char kPurpose[] = {'v', 'o', 'r', 'n', ' ', 'r', 'i', 'n', 'g', ' ', 'k', 'e', 'y'};
constexpr std::size_t kMaxPin = 256;
constexpr std::int32_t kOpenSecret = 3;
constexpr const char kPinVariable[] = "QUELT_PKCS11_PIN";
constexpr const char kFileScheme[] = "file:";
constexpr CK_ULONG kCustodyKeyBytes = 32;

struct ParsedUri {
    P11KitUri* uri = p11_kit_uri_new();
    ~ParsedUri() {
        if (uri != nullptr) p11_kit_uri_free(uri);
    }
};

// A PIN whose bytes are wiped whatever path leaves the scope.
struct Pin {
    unsigned char bytes[kMaxPin] = {};
    std::size_t len = 0;
    ~Pin() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

const CK_ATTRIBUTE* Attribute(P11KitUri* uri, CK_ATTRIBUTE_TYPE type) {
    return p11_kit_uri_get_attribute(uri, type);
}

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

// Everything the URI must say before any module is loaded. The URI is logged
// only after the check for a PIN in it.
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

// The PIN from pin-source=file:, or else from QUELT_PKCS11_PIN; *given is
// false when neither says one.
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

// One token reached through one module: loaded, matched against the URI, a
// session open and logged in where the token asks for it. Everything is given
// back in reverse order when it goes out of scope.
class Token {
public:
    Token() = default;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    ~Token() {
        if (fn_ != nullptr && session_ != CK_INVALID_HANDLE) {
            if (loggedIn_) fn_->C_Logout(session_);
            fn_->C_CloseSession(session_);
        }
        for (CK_FUNCTION_LIST* module : candidates_) p11_kit_module_finalize(module);
        if (single_ != nullptr) p11_kit_module_release(single_);
        if (configured_ != nullptr) p11_kit_modules_release(configured_);
    }

    std::uint32_t Open(const char* text, bool readWrite) {
        std::uint32_t status = Parse(text, &parsed_);
        if (status != VORN_OK) return status;
        status = LoadModules();
        if (status != VORN_OK) return status;
        if (!FindToken()) {
            VORN_LOG(kLogError, "no PKCS#11 token matches %s", text);
            return VORN_E_CUSTODY_TOKEN;
        }
        const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
        CK_RV rv = fn_->C_OpenSession(slot_, flags, nullptr, nullptr, &session_);
        if (rv != CKR_OK) {
            session_ = CK_INVALID_HANDLE;
            VORN_LOG(kLogError, "PKCS#11 token of %s opens no session: %s", text, p11_kit_strerror(rv));
            return VORN_E_CUSTODY_TOKEN;
        }
        return LogIn(text);
    }

    // The one secret key the URI names, fit to be the custody key: VORN_OK
    // with *found false when none matches; VORN_E_CUSTODY_KEY when the search
    // fails, VORN_E_CUSTODY_KEY_TWICE when it finds more than one, and
    // VORN_E_CUSTODY_KEY_UNFIT for a key unlike the one GenerateKey makes.
    // The search sees public objects, and private ones after the login: a
    // public key put under the URI's label is found and refused, never passed
    // over for a new one.
    std::uint32_t FindKey(const char* text, CK_OBJECT_HANDLE* key, bool* found) {
        *found = false;
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        std::vector<CK_ATTRIBUTE> match{{CKA_CLASS, &secret, sizeof secret}};
        for (CK_ATTRIBUTE_TYPE type : {CKA_LABEL, CKA_ID}) {
            const CK_ATTRIBUTE* attribute = Attribute(parsed_.uri, type);
            if (attribute != nullptr) match.push_back(*attribute);
        }
        CK_OBJECT_HANDLE handles[2] = {CK_INVALID_HANDLE, CK_INVALID_HANDLE};
        CK_ULONG count = 0;
        CK_RV rv = fn_->C_FindObjectsInit(session_, match.data(), match.size());
        if (rv == CKR_OK) {
            rv = fn_->C_FindObjects(session_, handles, 2, &count);
            fn_->C_FindObjectsFinal(session_);
        }
        if (rv != CKR_OK) {
            VORN_LOG(kLogError, "PKCS#11 token of %s cannot be searched for its key: %s", text, p11_kit_strerror(rv));
            return VORN_E_CUSTODY_KEY;
        }
        if (count > 1) {
            VORN_LOG(kLogError, "PKCS#11 URI %s names more than one secret key in its token: which one keeps the "
                     "store is not settled, so neither is used", text);
            return VORN_E_CUSTODY_KEY_TWICE;
        }
        if (count == 0) return VORN_OK;
        const std::uint32_t status = CheckKey(text, handles[0]);
        if (status != VORN_OK) return status;
        *key = handles[0];
        *found = true;
        return VORN_OK;
    }

    // A new AES-256 key under the URI's label and id, private, kept on the
    // token and never to leave it: the key CheckKey takes.
    std::uint32_t GenerateKey(const char* text) {
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        CK_KEY_TYPE aes = CKK_AES;
        CK_ULONG length = kCustodyKeyBytes;
        CK_BBOOL yes = CK_TRUE;
        CK_BBOOL no = CK_FALSE;
        std::vector<CK_ATTRIBUTE> model{
            {CKA_CLASS, &secret, sizeof secret},  {CKA_KEY_TYPE, &aes, sizeof aes},
            {CKA_VALUE_LEN, &length, sizeof length}, {CKA_TOKEN, &yes, sizeof yes},
            {CKA_SENSITIVE, &yes, sizeof yes},    {CKA_EXTRACTABLE, &no, sizeof no},
            {CKA_ENCRYPT, &yes, sizeof yes},      {CKA_DECRYPT, &yes, sizeof yes},
            {CKA_PRIVATE, &yes, sizeof yes},
        };
        for (CK_ATTRIBUTE_TYPE type : {CKA_LABEL, CKA_ID}) {
            const CK_ATTRIBUTE* attribute = Attribute(parsed_.uri, type);
            if (attribute != nullptr) model.push_back(*attribute);
        }
        CK_MECHANISM generate{CKM_AES_KEY_GEN, nullptr, 0};
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        const CK_RV rv = fn_->C_GenerateKey(session_, &generate, model.data(), model.size(), &key);
        if (rv != CKR_OK) {
            VORN_LOG(kLogError, "PKCS#11 token of %s could not make the custody key: %s", text, p11_kit_strerror(rv));
            return VORN_E_CUSTODY_KEY;
        }
        VORN_LOG(kLogInfo, "PKCS#11 custody key made in the token of %s", text);
        return VORN_OK;
    }

    CK_FUNCTION_LIST* Functions() const { return fn_; }
    CK_SESSION_HANDLE Session() const { return session_; }

private:
    // What the token says of key must be what GenerateKey asks for. A key
    // made by anyone else, with a value they may know, is refused: a public
    // one needs no PIN to be put there. An attribute the token does not give
    // counts as wrong.
    std::uint32_t CheckKey(const char* text, CK_OBJECT_HANDLE key) {
        // Each starts at a value that fails, for a module that fills in less than it says.
        CK_KEY_TYPE keyType = CKK_GENERIC_SECRET;
        CK_ULONG length = 0;
        struct Flag {
            CK_ATTRIBUTE_TYPE type;
            const char* name;
            CK_BBOOL wanted;
            CK_BBOOL value;
        };
        Flag flags[] = {
            {CKA_SENSITIVE, "CKA_SENSITIVE", CK_TRUE, CK_FALSE},
            {CKA_EXTRACTABLE, "CKA_EXTRACTABLE", CK_FALSE, CK_TRUE},
            {CKA_PRIVATE, "CKA_PRIVATE", CK_TRUE, CK_FALSE},
            {CKA_TOKEN, "CKA_TOKEN", CK_TRUE, CK_FALSE},
            {CKA_ENCRYPT, "CKA_ENCRYPT", CK_TRUE, CK_FALSE},
            {CKA_DECRYPT, "CKA_DECRYPT", CK_TRUE, CK_FALSE},
        };
        std::vector<CK_ATTRIBUTE> read{{CKA_KEY_TYPE, &keyType, sizeof keyType},
                                       {CKA_VALUE_LEN, &length, sizeof length}};
        for (Flag& flag : flags) read.push_back({flag.type, &flag.value, sizeof flag.value});
        const CK_RV rv = fn_->C_GetAttributeValue(session_, key, read.data(), read.size());
        // These two still fill in every attribute the token gives.
        if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE && rv != CKR_ATTRIBUTE_TYPE_INVALID) {
            VORN_LOG(kLogError, "PKCS#11 key of %s refused as custody key: its attributes cannot be read: %s", text,
                     p11_kit_strerror(rv));
            return VORN_E_CUSTODY_KEY_UNFIT;
        }
        std::string faults;
        const auto fault = [&faults](const std::string& what) { faults += (faults.empty() ? "" : ", ") + what; };
        if (read[0].ulValueLen != sizeof keyType) {
            fault("the token does not give CKA_KEY_TYPE");
        } else if (keyType != CKK_AES) {
            fault("CKA_KEY_TYPE is not CKK_AES");
        }
        if (read[1].ulValueLen != sizeof length) {
            fault("the token does not give CKA_VALUE_LEN");
        } else if (length != kCustodyKeyBytes) {
            fault("CKA_VALUE_LEN is " + std::to_string(length) + ", not " + std::to_string(kCustodyKeyBytes));
        }
        for (std::size_t i = 0; i < sizeof flags / sizeof flags[0]; ++i) {
            const Flag& flag = flags[i];
            if (read[i + 2].ulValueLen != sizeof flag.value) {
                fault(std::string("the token does not give ") + flag.name);
            } else if ((flag.value != CK_FALSE) != (flag.wanted != CK_FALSE)) {
                fault(std::string(flag.name) + (flag.value != CK_FALSE ? " is true" : " is false"));
            }
        }
        if (faults.empty()) return VORN_OK;
        VORN_LOG(kLogError, "PKCS#11 key of %s refused as custody key: %s", text, faults.c_str());
        return VORN_E_CUSTODY_KEY_UNFIT;
    }

    std::uint32_t LoadModules() {
        const char* path = p11_kit_uri_get_module_path(parsed_.uri);
        if (path != nullptr) {
            // The rights first, then the resolved file only: a link changed
            // after the check cannot send the load elsewhere.
            std::string resolved;
            const std::uint32_t status = CheckModuleRights(path, &resolved);
            if (status != VORN_OK) return status;
            single_ = p11_kit_module_load(resolved.c_str(), 0);
            if (single_ == nullptr) {
                VORN_LOG(kLogError, "PKCS#11 module %s cannot be loaded: %s", path, Message());
                return VORN_E_CUSTODY_MODULE;
            }
            return Initialise(single_, path);
        }
        // Only the module the URI names is started. Without a name every
        // configured one is, and one that cannot start holds no token of ours.
        configured_ = p11_kit_modules_load(nullptr, 0);
        if (configured_ == nullptr) {
            VORN_LOG(kLogError, "p11-kit's configured PKCS#11 modules cannot be loaded: %s", Message());
            return VORN_E_CUSTODY_MODULE;
        }
        const char* name = p11_kit_uri_get_module_name(parsed_.uri);
        for (CK_FUNCTION_LIST** module = configured_; *module != nullptr; ++module) {
            if (name == nullptr) {
                if (p11_kit_module_initialize(*module) == CKR_OK) candidates_.push_back(*module);
            } else if (IsNamed(*module, name)) {
                return Initialise(*module, name);
            }
        }
        if (name != nullptr) {
            VORN_LOG(kLogError, "p11-kit has no PKCS#11 module named %s", name);
            return VORN_E_CUSTODY_MODULE;
        }
        if (candidates_.empty()) {
            VORN_LOG(kLogError, "none of p11-kit's configured PKCS#11 modules can be started");
            return VORN_E_CUSTODY_MODULE;
        }
        return VORN_OK;
    }

    std::uint32_t Initialise(CK_FUNCTION_LIST* module, const char* name) {
        const CK_RV rv = p11_kit_module_initialize(module);
        if (rv != CKR_OK) {
            VORN_LOG(kLogError, "PKCS#11 module %s cannot be initialised: %s", name, p11_kit_strerror(rv));
            return VORN_E_CUSTODY_MODULE;
        }
        candidates_.push_back(module);
        return VORN_OK;
    }

    static bool IsNamed(CK_FUNCTION_LIST* module, const char* name) {
        char* own = p11_kit_module_get_name(module);
        const bool same = own != nullptr && std::strcmp(own, name) == 0;
        std::free(own);
        return same;
    }

    static const char* Message() {
        const char* message = p11_kit_message();
        return message != nullptr ? message : "no reason given";
    }

    // The first token, over every candidate module, that matches the URI.
    bool FindToken() {
        const CK_SLOT_ID wantedSlot = p11_kit_uri_get_slot_id(parsed_.uri);
        for (CK_FUNCTION_LIST* fn : candidates_) {
            CK_INFO moduleInfo;
            if (fn->C_GetInfo(&moduleInfo) != CKR_OK || !p11_kit_uri_match_module_info(parsed_.uri, &moduleInfo)) {
                continue;
            }
            CK_ULONG count = 0;
            if (fn->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0) continue;
            std::vector<CK_SLOT_ID> slots(count);
            if (fn->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) continue;
            slots.resize(count);
            for (CK_SLOT_ID slot : slots) {
                if (wantedSlot != static_cast<CK_SLOT_ID>(-1) && slot != wantedSlot) continue;
                CK_SLOT_INFO slotInfo;
                CK_TOKEN_INFO tokenInfo;
                if (fn->C_GetSlotInfo(slot, &slotInfo) != CKR_OK ||
                    !p11_kit_uri_match_slot_info(parsed_.uri, &slotInfo) ||
                    fn->C_GetTokenInfo(slot, &tokenInfo) != CKR_OK ||
                    !p11_kit_uri_match_token_info(parsed_.uri, &tokenInfo)) {
                    continue;
                }
                fn_ = fn;
                slot_ = slot;
                loginRequired_ = (tokenInfo.flags & CKF_LOGIN_REQUIRED) != 0;
                userPin_ = (tokenInfo.flags & CKF_USER_PIN_INITIALIZED) != 0;
                pinPad_ = (tokenInfo.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
                return true;
            }
        }
        return false;
    }

    // A token that asks no login for its other work still shows private
    // objects, and the custody key is one, only after a login: it logs in
    // too when it has a user PIN and one is given.
    std::uint32_t LogIn(const char* text) {
        if (!loginRequired_ && !userPin_) return VORN_OK;
        Pin pin;
        bool given = false;
        const std::uint32_t status = FindPin(parsed_.uri, &pin, &given);
        if (status != VORN_OK) return status;
        if (!loginRequired_ && !given) return VORN_OK;
        if (!given && !pinPad_) {
            VORN_LOG(kLogError, "PKCS#11 token of %s needs a PIN: give it by pin-source=file: or %s", text,
                     kPinVariable);
            return VORN_E_CUSTODY_NO_PIN;
        }
        // A token with its own PIN pad takes no PIN from us.
        const CK_RV rv = fn_->C_Login(session_, CKU_USER, given ? pin.bytes : nullptr, given ? pin.len : 0);
        OPENSSL_cleanse(pin.bytes, sizeof pin.bytes);
        if (rv == CKR_USER_ALREADY_LOGGED_IN) return VORN_OK;
        if (rv != CKR_OK) {
            VORN_LOG(kLogError, "PKCS#11 token of %s refused the PIN: %s", text, p11_kit_strerror(rv));
            return VORN_E_CUSTODY_PIN;
        }
        loggedIn_ = true;
        return VORN_OK;
    }

    ParsedUri parsed_;
    CK_FUNCTION_LIST* single_ = nullptr;
    CK_FUNCTION_LIST** configured_ = nullptr;
    std::vector<CK_FUNCTION_LIST*> candidates_;  // initialised, to be finalised
    CK_FUNCTION_LIST* fn_ = nullptr;
    CK_SLOT_ID slot_ = 0;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    bool loginRequired_ = false;
    bool userPin_ = false;
    bool pinPad_ = false;
    bool loggedIn_ = false;
};

// The token and its key for a wrap or an unwrap.
std::uint32_t OpenKey(const char* uri, Token* token, CK_OBJECT_HANDLE* key) {
    std::uint32_t status = token->Open(uri, false);
    if (status != VORN_OK) return status;
    bool found = false;
    status = token->FindKey(uri, key, &found);
    if (status != VORN_OK) return status;
    if (!found) {
        VORN_LOG(kLogError, "PKCS#11 token of %s holds no such secret key", uri);
        return VORN_E_CUSTODY_KEY;
    }
    return VORN_OK;
}

CK_GCM_PARAMS GcmParams(unsigned char* iv) {
    CK_GCM_PARAMS params;
    std::memset(&params, 0, sizeof params);
    params.pIv = iv;
    params.ulIvLen = kIvBytes;
    // Modules read either field for the IV length: PKCS#11 2.40 left it unclear.
    params.ulIvBits = kIvBytes * 8;
    params.pAAD = const_cast<unsigned char*>(kPurpose);
    params.ulAADLen = sizeof kPurpose;
    params.ulTagBits = kTagBytes * 8;
    return params;
}

// The file path names with every link followed; empty when it names none.
std::string Resolved(const char* path) {
    char* real = ::realpath(path, nullptr);
    if (real == nullptr) return std::string();
    std::string out(real);
    std::free(real);
    return out;
}

// Whether one of the modules p11-kit is configured with lies at resolved.
// Loading the list opens those modules, as a URI without a module does, but
// starts none of them.
bool Registered(const std::string& resolved) {
    CK_FUNCTION_LIST** modules = p11_kit_modules_load(nullptr, 0);
    if (modules == nullptr) return false;
    bool found = false;
    for (CK_FUNCTION_LIST** module = modules; *module != nullptr && !found; ++module) {
        char* file = p11_kit_module_get_filename(*module);
        found = file != nullptr && Resolved(file) == resolved;
        std::free(file);
    }
    p11_kit_modules_release(modules);
    return found;
}

}  // namespace

std::uint32_t Pkcs11UriNames(const char* uri, Pkcs11Names* names) {
    std::memset(names, 0, sizeof *names);
    ParsedUri parsed;
    const std::uint32_t status = Parse(uri, &parsed);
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

bool Pkcs11ModuleTrusted(const char* uri, const char* ownCustody, const char* pinnedPath, char* named,
                         std::size_t size) {
    if (size > 0) named[0] = '\0';
    // A URI that p11-kit cannot read is refused by the loader before any load.
    ParsedUri parsed;
    if (parsed.uri == nullptr || p11_kit_uri_parse(uri, P11_KIT_URI_FOR_ANY, parsed.uri) != P11_KIT_URI_OK) return true;
    const char* path = p11_kit_uri_get_module_path(parsed.uri);
    if (path == nullptr) return true;
    std::snprintf(named, size, "%s", path);
    const std::string wanted = Resolved(path);
    if (wanted.empty()) return false;
    if (pinnedPath != nullptr && pinnedPath[0] != '\0' && Resolved(pinnedPath) == wanted) return true;
    ParsedUri own;
    if (ownCustody != nullptr && own.uri != nullptr && std::strncmp(ownCustody, "pkcs11:", 7) == 0 &&
        p11_kit_uri_parse(ownCustody, P11_KIT_URI_FOR_ANY, own.uri) == P11_KIT_URI_OK) {
        const char* ownPath = p11_kit_uri_get_module_path(own.uri);
        if (ownPath != nullptr && Resolved(ownPath) == wanted) return true;
    }
    return Registered(wanted);
}

std::uint32_t Pkcs11Wrap(const char* uri, const unsigned char key[kRingKeyBytes], unsigned char* wrapped,
                         std::size_t* wrappedLen) {
    if (*wrappedLen < kWrappedBytes) {
        VORN_LOG(kLogError, "PKCS#11 custody: %u bytes are too few for a wrapped key", static_cast<unsigned>(*wrappedLen));
        return VORN_E_BAD_ARGUMENT;
    }
    Token token;
    CK_OBJECT_HANDLE custodyKey = CK_INVALID_HANDLE;
    const std::uint32_t status = OpenKey(uri, &token, &custodyKey);
    if (status != VORN_OK) return status;
    if (Services().fillRandom(wrapped, kIvBytes) != 1) {
        VORN_LOG(kLogError, "PKCS#11 custody: no random bytes for the IV");
        return VORN_E_RANDOM;
    }
    CK_GCM_PARAMS params = GcmParams(wrapped);
    CK_MECHANISM gcm{CKM_AES_GCM, &params, sizeof params};
    CK_FUNCTION_LIST* fn = token.Functions();
    CK_ULONG outLen = kRingKeyBytes + kTagBytes;
    CK_RV rv = fn->C_EncryptInit(token.Session(), &gcm, custodyKey);
    if (rv == CKR_OK) {
        rv = fn->C_Encrypt(token.Session(), const_cast<unsigned char*>(key), kRingKeyBytes, wrapped + kIvBytes,
                           &outLen);
    }
    if (rv != CKR_OK || outLen != kRingKeyBytes + kTagBytes) {
        VORN_LOG(kLogError, "PKCS#11 token of %s refused to wrap the ring key: %s", uri,
                 rv != CKR_OK ? p11_kit_strerror(rv) : "an unexpected length");
        return VORN_E_CUSTODY_REFUSED;
    }
    *wrappedLen = kWrappedBytes;
    return VORN_OK;
}

std::uint32_t Pkcs11Unwrap(const char* uri, const unsigned char* wrapped, std::size_t wrappedLen,
                           unsigned char key[kRingKeyBytes]) {
    Token token;
    CK_OBJECT_HANDLE custodyKey = CK_INVALID_HANDLE;
    const std::uint32_t status = OpenKey(uri, &token, &custodyKey);
    if (status != VORN_OK) return status;
    if (wrappedLen != kWrappedBytes) {
        VORN_LOG(kLogError, "PKCS#11 token of %s does not unwrap this key store's ring key: it has %u bytes, not %u",
                 uri, static_cast<unsigned>(wrappedLen), static_cast<unsigned>(kWrappedBytes));
        return VORN_E_CUSTODY_REFUSED;
    }
    unsigned char iv[kIvBytes];
    std::memcpy(iv, wrapped, kIvBytes);
    CK_GCM_PARAMS params = GcmParams(iv);
    CK_MECHANISM gcm{CKM_AES_GCM, &params, sizeof params};
    CK_FUNCTION_LIST* fn = token.Functions();
    // Modules ask room for the tag too before they check it (SoftHSM does).
    // In key memory: the unwrapped ring key never lies on the stack.
    SecretKey<kRingKeyBytes + kTagBytes> plain;
    if (plain.bytes == nullptr) return VORN_E_NO_MEMORY;
    CK_ULONG outLen = kRingKeyBytes + kTagBytes;
    CK_RV rv = fn->C_DecryptInit(token.Session(), &gcm, custodyKey);
    if (rv == CKR_OK) {
        rv = fn->C_Decrypt(token.Session(), const_cast<unsigned char*>(wrapped + kIvBytes), kRingKeyBytes + kTagBytes,
                           plain.bytes, &outLen);
    }
    const bool opened = rv == CKR_OK && outLen == kRingKeyBytes;
    if (opened) std::memcpy(key, plain.bytes, kRingKeyBytes);
    if (!opened) {
        OPENSSL_cleanse(key, kRingKeyBytes);
        VORN_LOG(kLogError, "PKCS#11 token of %s does not unwrap this key store's ring key (another key, or a "
                 "changed store): %s", uri, rv != CKR_OK ? p11_kit_strerror(rv) : "an unexpected length");
        return VORN_E_CUSTODY_REFUSED;
    }
    return VORN_OK;
}

std::uint32_t Pkcs11EnsureKey(const char* uri) {
    Token token;
    std::uint32_t status = token.Open(uri, true);
    if (status != VORN_OK) return status;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    bool found = false;
    status = token.FindKey(uri, &key, &found);
    if (status != VORN_OK || found) return status;
    return token.GenerateKey(uri);
}

}  // namespace vorn
