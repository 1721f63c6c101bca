#include "tolq.h"

extern "C" const char* TolqStatusText(uint32_t status) {
    switch (status) {
        case TOLQ_OK: return "success";
        case TOLQ_E_NULL_ARGUMENT: return "a required pointer is null";
        case TOLQ_E_BAD_SELECTOR: return "mode or algorithm not supported";
        case TOLQ_E_NOT_INITIALISED: return "the key store is not initialised";
        case TOLQ_E_BUFFER_TOO_SMALL: return "the output buffer is too small";
        case TOLQ_E_BAD_LENGTH: return "the cipher text has the wrong length";
        case TOLQ_E_BAD_FORMAT: return "not a cipher text of a known format";
        case TOLQ_E_AUTH_FAILED: return "the cipher text was changed or made with another key";
        case TOLQ_E_UNKNOWN_KEY: return "the cipher text names a key that is not in the ring";
        case TOLQ_E_TOO_LONG: return "the plain text is too long";
        case TOLQ_E_CRYPTO: return "the cipher or the random generator failed";
        case TOLQ_E_KEY_DROPPED: return "the text's key was dropped from the key ring; it can no longer be decrypted";
        default: return "unknown tolq status";
    }
}
