/* tolq: the data-protection library. It encrypts with vorn's active key and
 * decrypts with the key named in the cipher text (AES-256-GCM, random 96-bit
 * nonce, the header authenticated as associated data).
 *
 * Cipher text: version (1 byte, 1), mode (1), algorithm (1), key id (4, little
 * endian), plain length (4, little endian), nonce (12), the AES-256-GCM cipher
 * bytes, tag (16): TOLQ_OVERHEAD bytes more than the plain text.
 * Every function returns TOLQ_OK (0) or one of the codes of tolq_status.h. */
#ifndef TOLQ_H
#define TOLQ_H

#include <stdint.h>

#include "companions.h"
#include "tolq_status.h"

#define TOLQ_HEADER_BYTES 23
#define TOLQ_TAG_BYTES 16
#define TOLQ_OVERHEAD (TOLQ_HEADER_BYTES + TOLQ_TAG_BYTES)
/* The only selectors tolq takes, which the system passes. */
#define TOLQ_MODE QUELT_TOLQ_MODE
#define TOLQ_ALGORITHM_AES256GCM QUELT_TOLQ_ALGORITHM_AES256GCM

#define TOLQ_OK 0u
/* The status codes, named and valued by the list in tolq_status.h, which says what each means. C++
 * has them as uint32_t constants, the type that every function returns; C, which has no constants
 * of its own type, as enumerators. */
#ifdef __cplusplus
#  define TOLQ_STATUS_CONSTANT(name, value, text, meaning) constexpr uint32_t name = value;
TOLQ_STATUS_LIST(TOLQ_STATUS_CONSTANT)
#else
#  define TOLQ_STATUS_CONSTANT(name, value, text, meaning) name = value,
enum { TOLQ_STATUS_LIST(TOLQ_STATUS_CONSTANT) };
#endif
#undef TOLQ_STATUS_CONSTANT

#ifdef __cplusplus
extern "C" {
#endif

/* TolqStatusText gives a one-line meaning of a tolq status; never null. */
TOLQ_API const char* TolqStatusText(uint32_t status);
/* TolqCipherWay names how AES-256-GCM is done in this process: "precomputed" (a state per key, made
 * on its first use and kept in locked key memory, where the processor has AES-NI and PCLMUL and the
 * build has libsodium) or "evp" (OpenSSL's EVP, keyed per call). Never null. */
TOLQ_API const char* TolqCipherWay(void);

#ifdef __cplusplus
}
#endif

#endif
