/*
 * Maps a custody text to its kind and hands each wrap, unwrap or fingerprint to the backend for
 * that kind, so callers deal only in texts. Functions that take a text run ParseCustody first,
 * which keeps a malformed one away from the backends. Nothing is remembered between calls: the
 * text is parsed anew each time.
 */
#include "custody/custody.h"

#include <cstring>

#include "vorn.h"

namespace vorn {
namespace {

constexpr const char kFilePrefix[] = "file:";
constexpr const char kPkcs11Prefix[] = "pkcs11:";
constexpr const char kDpapiText[] = "dpapi:";

// strncmp stops at text's NUL, so a text shorter than the prefix fails to match without being read
// past its end.
bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

}  // namespace

// Writes *kind only on VORN_OK; the callers here leave theirs uninitialised and must return before
// using it otherwise. "file:" alone is refused for want of a path, and "dpapi:x" because that kind
// takes nothing after the colon.
std::uint32_t ParseCustody(const char* text, CustodyKind* kind) {
    if (text == nullptr || kind == nullptr || std::strlen(text) > kMaxCustodyText) return VORN_E_BAD_ARGUMENT;
    if (std::strcmp(text, "none") == 0) {
        *kind = kCustodyNone;
    } else if (StartsWith(text, kFilePrefix) && text[std::strlen(kFilePrefix)] != '\0') {
        *kind = kCustodyFile;
    } else if (StartsWith(text, kPkcs11Prefix)) {
        // The store keeps the URI in the clear: a PIN in it would be a PIN on disk.
        if (std::strstr(text, "pin-value=") != nullptr) return VORN_E_BAD_ARGUMENT;
        *kind = kCustodyPkcs11;
    } else if (std::strcmp(text, kDpapiText) == 0) {
        *kind = kCustodyDpapi;
    } else {
        return VORN_E_BAD_ARGUMENT;
    }
    return VORN_OK;
}

std::uint32_t PrepareCustody(const char* text) {
    CustodyKind kind;
    const std::uint32_t status = ParseCustody(text, &kind);
    if (status != VORN_OK) return status;
    return kind == kCustodyPkcs11 ? Pkcs11EnsureKey(text) : VORN_OK;
}

std::uint32_t WrapRingKey(const char* text, const unsigned char key[kRingKeyBytes], unsigned char* wrapped,
                          std::size_t* wrappedLen, CustodyIdentity* identity) {
    CustodyKind kind;
    const std::uint32_t status = ParseCustody(text, &kind);
    if (status != VORN_OK) return status;
    // Cleared up front because the PKCS#11 and DPAPI wraps yield no fingerprint and never touch
    // identity.
    if (identity != nullptr) identity->known = false;
    switch (kind) {
        case kCustodyFile: {
            // FileWrap gives the fingerprint along with the wrap, so both come from one reading; a
            // separate FileFingerprint call could meet a file replaced in between.
            const std::uint32_t wrappedStatus = FileWrap(text + std::strlen(kFilePrefix), key, wrapped, wrappedLen,
                                                         identity != nullptr ? &identity->fingerprint : nullptr);
            if (identity != nullptr) identity->known = wrappedStatus == VORN_OK;
            return wrappedStatus;
        }
        case kCustodyPkcs11: return Pkcs11Wrap(text, key, wrapped, wrappedLen);
        case kCustodyDpapi: return DpapiWrap(key, wrapped, wrappedLen);
        case kCustodyNone: break;
    }
    return VORN_E_BAD_ARGUMENT;
}

std::uint32_t IdentifyCustody(const char* text, CustodyIdentity* identity) {
    identity->known = false;
    CustodyKind kind;
    // A text that does not parse also ends in VORN_OK with known false, so success here does not
    // prove the text valid.
    if (ParseCustody(text, &kind) != VORN_OK || kind != kCustodyFile) return VORN_OK;
    const std::uint32_t status = FileFingerprint(text + std::strlen(kFilePrefix), identity->fingerprint);
    identity->known = status == VORN_OK;
    return status;
}

void FingerprintText(const unsigned char (&fingerprint)[kCustodyFingerprintBytes],
                     char (&out)[2 * kCustodyFingerprintBytes + 1]) {
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < kCustodyFingerprintBytes; ++i) {
        // High half first: byte 0xa7 becomes 'a' then '7', and 16 bytes fill 32 digits before the
        // NUL.
        out[2 * i] = kDigits[fingerprint[i] >> 4];
        out[2 * i + 1] = kDigits[fingerprint[i] & 15];
    }
    out[2 * kCustodyFingerprintBytes] = '\0';
}

std::uint32_t UnwrapRingKey(const char* text, const unsigned char* wrapped, std::size_t wrappedLen,
                            unsigned char key[kRingKeyBytes]) {
    CustodyKind kind;
    const std::uint32_t status = ParseCustody(text, &kind);
    // Unlike WrapRingKey, a text that cannot be parsed counts here as a custody that cannot be
    // opened, not as a bad argument.
    if (status != VORN_OK) return VORN_E_CUSTODY_UNSUPPORTED;
    switch (kind) {
        case kCustodyFile: return FileUnwrap(text + std::strlen(kFilePrefix), wrapped, wrappedLen, key);
        case kCustodyPkcs11: return Pkcs11Unwrap(text, wrapped, wrappedLen, key);
        case kCustodyDpapi: return DpapiUnwrap(wrapped, wrappedLen, key);
        case kCustodyNone: break;
    }
    return VORN_E_CUSTODY_UNSUPPORTED;
}

}  // namespace vorn
