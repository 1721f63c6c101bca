/*
 * Checks what callers hand in and copies text back out. The two yes-or-no checks log why they
 * refuse, TakeCustody logs and passes on the parser's status, and CopyText reports a short buffer
 * by status alone.
 */
#include "arguments.h"

#include <cstring>

#include "services.h"

namespace vorn {

bool OwnServicesGiven(const char* call) {
    if (HasOwnServices()) return true;
    VORN_LOG(kLogError, "%s: no services record was handed over (PlimRegServicesEx): the store lock, replace by "
                        "rename, key memory and file fingerprints are missing; not opened", call);
    return false;
}

bool PathsAreDistinct(const KeyStoreFiles& files) {
    if (std::strcmp(files.keyStorePath, files.keyStoreBackPath) == 0) {
        VORN_LOG(kLogError, "PlimInitializeEx: the backup path is the key-store path itself");
        return false;
    }
    // Different strings can still name one file, for example through a link, so the registered
    // service is asked too. Only the answer 1 refuses; any other lets the paths pass.
    if (OwnServices().sameFile(files.keyStorePath, files.keyStoreBackPath) == 1) {
        VORN_LOG(kLogError, "PlimInitializeEx: the backup path %s names the same file as the key-store path %s",
                 files.keyStoreBackPath, files.keyStorePath);
        return false;
    }
    return true;
}

std::uint32_t TakeCustody(const char* text, char (&custody)[kMaxCustodyText + 1]) {
    CustodyKind kind;
    const std::uint32_t status = ParseCustody(text, &kind);
    if (status != VORN_OK) {
        // The text is not logged: a mistyped one may hold what should not be in a log.
        if (text != nullptr && std::strlen(text) > kMaxCustodyText) {
            VORN_LOG(kLogError, "a custody text of %llu bytes is longer than the %llu bytes a key store keeps",
                     static_cast<unsigned long long>(std::strlen(text)),
                     static_cast<unsigned long long>(kMaxCustodyText));
        } else {
            VORN_LOG(kLogError,
                     "a custody text names no custody vorn knows (none, file:, pkcs11:, dpapi:; no PIN in it)");
        }
        return status;
    }
    // Reached only after a successful parse, so a refused text leaves custody untouched. The copy
    // below has no bound of its own and relies on ParseCustody refusing texts above
    // kMaxCustodyText.
    custody[0] = '\0';
    if (kind != kCustodyNone) std::memcpy(custody, text, std::strlen(text) + 1);
    return VORN_OK;
}

std::uint32_t CopyText(const char* text, char* out, std::uint32_t size) {
    const std::size_t length = std::strlen(text);
    // The NUL needs a byte too: four characters fit size 5 but not 4, and size 0 always fails.
    if (length >= size) return VORN_E_BAD_ARGUMENT;
    std::memcpy(out, text, length + 1);
    return VORN_OK;
}

}  // namespace vorn
