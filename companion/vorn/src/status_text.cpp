#include "vorn.h"

extern "C" const char* PlimStatusText(uint32_t status) {
    switch (status) {
        case VORN_OK: return "success";
        case VORN_E_NULL_TABLE: return "the callback table is null";
        case VORN_E_MISSING_SLOT: return "the callback table lacks a service that vorn needs";
        case VORN_E_NOT_REGISTERED: return "no callback table has been registered";
        case VORN_E_BAD_ARGUMENT: return "bad argument: wrong kind, null record, null or clashing path";
        case VORN_E_ALREADY_INITIALISED: return "already initialised with other key-store paths";
        case VORN_E_BUSY: return "another callback table cannot replace the one in use";
        case VORN_E_NOT_INITIALISED: return "the key store is not initialised";
        case VORN_E_IO: return "a key-store file could not be written";
        case VORN_E_STORE_UNREADABLE: return "a key-store file exists but cannot be read";
        case VORN_E_STORE_DAMAGED: return "no key-store copy is usable; both left untouched";
        case VORN_E_NO_MEMORY: return "out of memory";
        case VORN_E_RANDOM: return "no random bytes for a key";
        case VORN_E_LOCK: return "a mutex or the store lock could not be made or taken";
        case VORN_E_UNKNOWN_KEY: return "no key with that id";
        case VORN_E_RING_FULL: return "the key ring is full";
        case VORN_E_STORE_MISSING: return "both key-store files are gone";
        case VORN_E_FOREIGN_COPY: return "the two key-store copies belong to different key stores";
        case VORN_E_READ_ONLY: return "the key store cannot be written here";
        case VORN_E_CUSTODY_UNSUPPORTED: return "the key store's custody is not supported here";
        case VORN_E_CUSTODY_MODULE: return "the PKCS#11 module cannot be loaded";
        case VORN_E_CUSTODY_TOKEN: return "no token matches the PKCS#11 URI";
        case VORN_E_CUSTODY_PIN: return "the token refused the PIN, or none was given";
        case VORN_E_CUSTODY_KEY: return "the custody key is missing";
        case VORN_E_CUSTODY_KEY_RIGHTS: return "the custody key file is not the user's alone";
        case VORN_E_CUSTODY_REFUSED: return "the custody refused to unwrap the ring key";
        case VORN_E_STORE_EXISTS: return "a key store is already there";
        case VORN_E_KEY_DROPPED: return "the key was dropped from the key ring; texts under it can no longer be decrypted";
        case VORN_E_ACTIVE_KEY: return "the active key cannot be dropped";
        case VORN_E_CUSTODY_KEY_TWICE: return "the PKCS#11 URI names more than one key in its token";
        case VORN_E_CUSTODY_KEY_UNFIT:
            return "the token's key is not fit for custody: it must be a sensitive, non-extractable, private AES-256 "
                   "token key that encrypts and decrypts";
        case VORN_E_CUSTODY_POLICY: return "the key store's custody does not meet the custody policy in force";
        case VORN_E_CUSTODY_MODULE_RIGHTS:
            return "the PKCS#11 module file could be changed by another user, so it is not loaded";
        case VORN_E_NO_SERVICES: return "vorn's services beyond the callback table were not handed over";
        default: return "unknown vorn status";
    }
}
