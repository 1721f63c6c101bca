/* The six functions of the companion libraries that the system calls, and the
 * key-store record. Every result is a status: 0 success, anything else the
 * library's own error code. vorn (Plim...) keeps the keys; tolq (Tolq...)
 * encrypts byte strings with them. */
#ifndef QUELT_COMPANIONS_H
#define QUELT_COMPANIONS_H

#include <stdint.h>

#include "callback_table.h"

#if defined(_WIN32)
#  define QUELT_COMPANION_EXPORT __declspec(dllexport)
#  define QUELT_COMPANION_IMPORT __declspec(dllimport)
#else
#  define QUELT_COMPANION_EXPORT __attribute__((visibility("default")))
#  define QUELT_COMPANION_IMPORT __attribute__((visibility("default")))
#endif

#if defined(VORN_BUILD)
#  define VORN_API QUELT_COMPANION_EXPORT
#elif defined(QUELT_STATIC_COMPANIONS)
#  define VORN_API
#else
#  define VORN_API QUELT_COMPANION_IMPORT
#endif

#if defined(TOLQ_BUILD)
#  define TOLQ_API QUELT_COMPANION_EXPORT
#elif defined(QUELT_STATIC_COMPANIONS)
#  define TOLQ_API
#else
#  define TOLQ_API QUELT_COMPANION_IMPORT
#endif

/* The selectors that the system passes, the only ones the companions take: the mode and the
 * algorithm (AES-256-GCM) of TolqEncryptEx and TolqDecryptEx, which the header of every stored
 * cipher text carries too, and the kind of PlimInitializeEx: a key store in the two files of a
 * KeyStoreFiles record. */
#define QUELT_TOLQ_MODE 0u
#define QUELT_TOLQ_ALGORITHM_AES256GCM 9u
#define QUELT_VORN_INIT_KIND_FILES 1

#ifdef __cplusplus
extern "C" {
#endif

/* KeyStoreFiles: the key-store paths handed to PlimInitializeEx; the third field is always null. */
typedef struct KeyStoreFiles {
    const char* keyStorePath;
    const char* keyStoreBackPath;
    const void* reserved;
} KeyStoreFiles;

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#  ifdef __cplusplus
static_assert(sizeof(KeyStoreFiles) == 24, "KeyStoreFiles is three pointers");
#  else
_Static_assert(sizeof(KeyStoreFiles) == 24, "KeyStoreFiles is three pointers");
#  endif
#endif

/* PlimRegFuncEx copies the platform services from table, which need not outlive the call. */
VORN_API uint32_t PlimRegFuncEx(const CallbackTable* table);
/* PlimInitializeEx opens or creates the key store; the system passes QUELT_VORN_INIT_KIND_FILES, the record,
 * NULL, NULL. */
VORN_API uint32_t PlimInitializeEx(int32_t kind, const KeyStoreFiles* files, void* reservedA, void* reservedB);
/* PlimFinalizeEx releases what initialisation set up and wipes the keys. */
VORN_API uint32_t PlimFinalizeEx(void);

/* TolqGetCipherDataLenEx stores in *cipherLen the cipher size for a plain text of plainLen bytes. */
TOLQ_API uint32_t TolqGetCipherDataLenEx(uint32_t plainLen, uint32_t* cipherLen);
/* TolqEncryptEx encrypts plain; *cipherLen holds the buffer size on entry and the bytes written on return.
 * The system passes QUELT_TOLQ_MODE and QUELT_TOLQ_ALGORITHM_AES256GCM. */
TOLQ_API uint32_t TolqEncryptEx(uint32_t mode, uint32_t algorithm, const unsigned char* plain, uint32_t plainLen,
                                unsigned char* cipher, uint32_t* cipherLen);
/* TolqDecryptEx decrypts cipher (exact length, or one or two zero bytes more) into plain, writing at most
 * *plainLen bytes. The system passes QUELT_TOLQ_MODE. */
TOLQ_API uint32_t TolqDecryptEx(uint32_t mode, const unsigned char* cipher, uint32_t cipherLen,
                                unsigned char* plain, uint32_t* plainLen);

#ifdef __cplusplus
}
#endif

#endif
