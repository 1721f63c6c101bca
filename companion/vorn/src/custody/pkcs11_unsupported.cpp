// The PKCS#11 custody goes through p11-kit. This stub, built where there is
// none (Windows), answers every call with VORN_E_CUSTODY_UNSUPPORTED.
#include "custody/custody.h"
#include "custody/unsupported.h"

namespace vorn {

std::uint32_t Pkcs11Wrap(const char*, const unsigned char*, unsigned char*, std::size_t*) {
    VORN_CUSTODY_UNSUPPORTED("pkcs11:");
}

std::uint32_t Pkcs11Unwrap(const char*, const unsigned char*, std::size_t, unsigned char*) {
    VORN_CUSTODY_UNSUPPORTED("pkcs11:");
}

std::uint32_t Pkcs11EnsureKey(const char*) { VORN_CUSTODY_UNSUPPORTED("pkcs11:"); }

std::uint32_t Pkcs11UriNames(const char*, Pkcs11Names*) { VORN_CUSTODY_UNSUPPORTED("pkcs11:"); }

// Nothing is loaded here: every pkcs11: custody is refused when acted on.
bool Pkcs11ModuleTrusted(const char*, const char*, const char*, char* named, std::size_t size) {
    if (size > 0) named[0] = '\0';
    return true;
}

}  // namespace vorn
