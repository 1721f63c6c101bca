/*
 * Draws a fresh key into a stack buffer, passes it to the platform's file writer and turns the
 * outcome into a message and an exit code. The key bytes never leave MakeKeyFile except through
 * that writer, so NewKeyFile handles only the path and the reason. The reason is filled in only
 * for kFailed.
 */
#include "key_file.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "exit_codes.h"
#include "session.h"

namespace quelt::tool {

NewFile MakeKeyFile(const std::string& path, std::string* reason) {
    unsigned char key[kKeyFileBytes];
    if (RAND_priv_bytes(key, sizeof key) != 1) {
        *reason = "the system's random source gave no bytes";
        return NewFile::kFailed;
    }
    const NewFile made = WriteNewOwnerOnlyFile(path, key, sizeof key, reason);
    // Wiped whether or not the write succeeded, which is why the result is held first.
    // OPENSSL_cleanse is not optimised away as a plain memset could be.
    OPENSSL_cleanse(key, sizeof key);
    return made;
}

int NewKeyFile(const char* command, const std::string& path) {
    std::string reason;
    switch (MakeKeyFile(path, &reason)) {
        case NewFile::kMade: break;
        case NewFile::kExists:
            ReportFailure(command, "no key file made: something is at " + path + " already, and it is left as it is");
            return kExitKeyStore;
        case NewFile::kFailed:
            ReportFailure(command, "key file " + path + " could not be made: " + reason);
            return kExitKeyStore;
    }
    ReportFailure(command, "key file " + path + " made: 32 random bytes that only you may read. Keep it apart from "
                           "the key store (another volume, a secrets mount), never beside it: whoever has both opens "
                           "every text, and without it the store opens nowhere");
    return kExitOk;
}

}  // namespace quelt::tool
