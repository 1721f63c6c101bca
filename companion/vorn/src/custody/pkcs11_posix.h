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
//
// Its files, one job each: the URI and the PIN it points to
// (pkcs11_uri_posix.cpp), the module and the token it names
// (pkcs11_token_posix.cpp), the custody key in the token and its attributes
// (pkcs11_key_posix.cpp), and the wrap and unwrap of a ring key
// (pkcs11_wrap_posix.cpp). This header is what they share.
#ifndef VORN_CUSTODY_PKCS11_POSIX_H
#define VORN_CUSTODY_PKCS11_POSIX_H

#include <openssl/crypto.h>
#include <p11-kit/p11-kit.h>
#include <p11-kit/uri.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {
namespace pkcs11 {

constexpr std::size_t kMaxPin = 256;
constexpr const char kPinVariable[] = "QUELT_PKCS11_PIN";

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

inline const CK_ATTRIBUTE* Attribute(P11KitUri* uri, CK_ATTRIBUTE_TYPE type) {
    return p11_kit_uri_get_attribute(uri, type);
}

// Everything the URI must say before any module is loaded. The URI is logged
// only after the check for a PIN in it.
std::uint32_t Parse(const char* text, ParsedUri* parsed);

// The PIN from pin-source=file:, or else from QUELT_PKCS11_PIN; *given is
// false when neither says one.
std::uint32_t FindPin(P11KitUri* uri, Pin* pin, bool* given);

// One token reached through one module: loaded, matched against the URI, a
// session open and logged in where the token asks for it. Everything is given
// back in reverse order when it goes out of scope.
class Token {
public:
    Token() = default;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    ~Token();

    std::uint32_t Open(const char* text, bool readWrite);

    // The one secret key the URI names, fit to be the custody key: VORN_OK
    // with *found false when none matches; VORN_E_CUSTODY_KEY when the search
    // fails, VORN_E_CUSTODY_KEY_TWICE when it finds more than one, and
    // VORN_E_CUSTODY_KEY_UNFIT for a key unlike the one GenerateKey makes.
    // The search sees public objects, and private ones after the login: a
    // public key put under the URI's label is found and refused, never passed
    // over for a new one.
    std::uint32_t FindKey(const char* text, CK_OBJECT_HANDLE* key, bool* found);

    // A new AES-256 key under the URI's label and id, private, kept on the
    // token and never to leave it: the key CheckKey takes.
    std::uint32_t GenerateKey(const char* text);

    CK_FUNCTION_LIST* Functions() const { return fn_; }
    CK_SESSION_HANDLE Session() const { return session_; }

private:
    // What the token says of key must be what GenerateKey asks for. A key
    // made by anyone else, with a value they may know, is refused: a public
    // one needs no PIN to be put there. An attribute the token does not give
    // counts as wrong.
    std::uint32_t CheckKey(const char* text, CK_OBJECT_HANDLE key);

    std::uint32_t LoadModules();
    std::uint32_t Initialise(CK_FUNCTION_LIST* module, const char* name);
    static bool IsNamed(CK_FUNCTION_LIST* module, const char* name);
    static const char* Message();

    // The first token, over every candidate module, that matches the URI.
    bool FindToken();

    // A token that asks no login for its other work still shows private
    // objects, and the custody key is one, only after a login: it logs in
    // too when it has a user PIN and one is given.
    std::uint32_t LogIn(const char* text);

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
std::uint32_t OpenKey(const char* uri, Token* token, CK_OBJECT_HANDLE* key);

}  // namespace pkcs11
}  // namespace vorn

#endif
