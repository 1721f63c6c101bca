// custody/ owns the keys a store is sealed under (key files, PKCS#11 tokens, DPAPI), the seal and the policy;
// it calls vorn's services alone, and knows nothing of the ring, its store or its home.
//
// Custody of a key store: who keeps the key that opens it. Without custody
// the ring lies in the files as it is. With custody, the ring is sealed under
// a fresh random ring key, and the ring key is kept only wrapped by the
// custody key, which stays where the custody keeps it: a PKCS#11 token, a key
// file elsewhere, or the user's account (DPAPI). A copied store then opens
// nowhere without that key.
//
// A custody is named by a text: "none", "file:<path>", an RFC 7512
// "pkcs11:..." URI, or "dpapi:". The text is kept in the store's clear
// header (never a PIN), so the store says itself how it is opened.
#ifndef VORN_CUSTODY_H
#define VORN_CUSTODY_H

#include <cstddef>
#include <cstdint>

#include "vorn.h"

namespace vorn {

enum CustodyKind : std::uint8_t {
    kCustodyNone = 0,
    kCustodyFile = 1,
    kCustodyPkcs11 = 2,
    kCustodyDpapi = 3,
};

constexpr std::size_t kRingKeyBytes = 32;
// The custody text as kept in the store, without its NUL.
constexpr std::size_t kMaxCustodyText = VORN_MAX_CUSTODY_TEXT;
// A wrapped ring key, whatever the custody.
constexpr std::size_t kMaxWrappedKey = 1024;
// A key file's fingerprint: the first bytes of SHA-256 over a fixed label
// and its 32 bytes, which tells one key file's key from another wherever the
// file lies, and reveals nothing of it.
constexpr std::size_t kCustodyFingerprintBytes = 16;
// The home text and ring name as kept in the store, without their NUL.
constexpr std::size_t kMaxHomeText = VORN_MAX_HOME_TEXT;
constexpr std::size_t kMaxRingName = VORN_MAX_RING_NAME;

// The kind that text names; VORN_E_BAD_ARGUMENT for a text that names none,
// or that carries a PIN ("pin-value=").
std::uint32_t ParseCustody(const char* text, CustodyKind* kind);

// Makes ready what the custody needs before a first wrap: a pkcs11: key
// that the URI names but the token lacks is made there. VORN_OK or the
// custody's status.
std::uint32_t PrepareCustody(const char* text);

// What identifies the custody key a ring key was wrapped under: for file:,
// the fingerprint of the key read for the wrap; the other kinds have none.
struct CustodyIdentity {
    bool known;
    unsigned char fingerprint[kCustodyFingerprintBytes];
};

// Wraps the ring key under the custody that text names: wrapped receives the
// bytes, *wrappedLen holds its capacity on entry and the length on return;
// identity (may be null) the identity of the key it used.
// VORN_OK or the custody's own status (vorn.h: VORN_E_CUSTODY_*).
std::uint32_t WrapRingKey(const char* text, const unsigned char key[kRingKeyBytes], unsigned char* wrapped,
                          std::size_t* wrappedLen, CustodyIdentity* identity = nullptr);

// The identity of the key that text names, read now: known for a file:
// custody whose key file reads (its fingerprint), not known for the other
// kinds. VORN_OK, or the key file's status (logged) when it cannot be read.
std::uint32_t IdentifyCustody(const char* text, CustodyIdentity* identity);

// A fingerprint in hex, for a log line and a status.
void FingerprintText(const unsigned char (&fingerprint)[kCustodyFingerprintBytes],
                     char (&out)[2 * kCustodyFingerprintBytes + 1]);

// Unwraps what WrapRingKey made into key. VORN_OK or the custody's own status;
// key holds nothing usable on failure.
std::uint32_t UnwrapRingKey(const char* text, const unsigned char* wrapped, std::size_t wrappedLen,
                            unsigned char key[kRingKeyBytes]);

// The backends, one file each (custody/file.cpp, custody/pkcs11_*.cpp,
// custody/dpapi_win.cpp); a platform without one builds its stub
// (custody/pkcs11_unsupported.cpp, custody/dpapi_unsupported.cpp), which
// answers VORN_E_CUSTODY_UNSUPPORTED. reference is the text after the kind's
// prefix for file: (the path), the whole URI for pkcs11:.
std::uint32_t FileWrap(const char* path, const unsigned char key[kRingKeyBytes], unsigned char* wrapped,
                       std::size_t* wrappedLen, unsigned char (*fingerprint)[kCustodyFingerprintBytes]);
std::uint32_t FileFingerprint(const char* path, unsigned char (&out)[kCustodyFingerprintBytes]);
std::uint32_t FileUnwrap(const char* path, const unsigned char* wrapped, std::size_t wrappedLen,
                         unsigned char key[kRingKeyBytes]);
std::uint32_t Pkcs11Wrap(const char* uri, const unsigned char key[kRingKeyBytes], unsigned char* wrapped,
                         std::size_t* wrappedLen);
std::uint32_t Pkcs11Unwrap(const char* uri, const unsigned char* wrapped, std::size_t wrappedLen,
                           unsigned char key[kRingKeyBytes]);
// Makes a new secret AES-256 key in the token when the URI names none that
// exists: sensitive, not extractable, kept on the token. VORN_OK when the
// key exists afterwards.
std::uint32_t Pkcs11EnsureKey(const char* uri);

// What a pkcs11: URI names, read by the same parse that opens its token, so
// that a policy judges the token and module that would be opened. Empty
// fields for what it does not name; token is the label without p11-kit's
// padding.
struct Pkcs11Names {
    bool hasToken;
    char token[33];
    char moduleName[kMaxCustodyText + 1];
    char modulePath[kMaxCustodyText + 1];
};
// VORN_OK, or the status (logged) of a URI the custody would refuse.
std::uint32_t Pkcs11UriNames(const char* uri, Pkcs11Names* names);

// Whether the module that uri would load is one this process trusts before
// uri said so: the module of ownCustody (the custody it already holds), the
// module at pinnedPath (the policy's; may be null or empty), or one that
// p11-kit has registered. A URI without module-path= loads only registered
// modules. named receives the module-path= it names, for a log line (empty
// for none; size bytes).
bool Pkcs11ModuleTrusted(const char* uri, const char* ownCustody, const char* pinnedPath, char* named,
                         std::size_t size);
std::uint32_t DpapiWrap(const unsigned char key[kRingKeyBytes], unsigned char* wrapped, std::size_t* wrappedLen);
std::uint32_t DpapiUnwrap(const unsigned char* wrapped, std::size_t wrappedLen, unsigned char key[kRingKeyBytes]);

}  // namespace vorn

#endif
