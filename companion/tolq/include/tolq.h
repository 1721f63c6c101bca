/* tolq: the data-protection library. It encrypts with vorn's active key and
 * decrypts with the key named in the cipher text (AES-256-GCM, random 96-bit
 * nonce, the header authenticated as associated data).
 *
 * Cipher text: version (1 byte, 1), mode (1), algorithm (1), key id (4, little
 * endian), plain length (4, little endian), nonce (12), the AES-256-GCM cipher
 * bytes, tag (16): TOLQ_OVERHEAD bytes more than the plain text.
 * Every function returns TOLQ_OK (0) or one of the codes below. */
#ifndef TOLQ_H
#define TOLQ_H

#include <stdint.h>

#include "companions.h"

#define TOLQ_HEADER_BYTES 23
#define TOLQ_TAG_BYTES 16
#define TOLQ_OVERHEAD (TOLQ_HEADER_BYTES + TOLQ_TAG_BYTES)
/* The only selectors tolq takes, which the system passes. */
#define TOLQ_MODE QUELT_TOLQ_MODE
#define TOLQ_ALGORITHM_AES256GCM QUELT_TOLQ_ALGORITHM_AES256GCM

#define TOLQ_OK 0u
#define TOLQ_E_NULL_ARGUMENT 0x2001u    /* a required pointer is null */
#define TOLQ_E_BAD_SELECTOR 0x2002u     /* mode is not 0, or algorithm is not 9 */
#define TOLQ_E_NOT_INITIALISED 0x2003u  /* the key store is not initialised (or already released) */
#define TOLQ_E_BUFFER_TOO_SMALL 0x2004u /* the output buffer is smaller than the result */
#define TOLQ_E_BAD_LENGTH 0x2005u       /* the cipher length is not the exact one, nor one or two zero bytes more */
#define TOLQ_E_BAD_FORMAT 0x2006u       /* unknown format version, or a header that contradicts itself */
#define TOLQ_E_AUTH_FAILED 0x2007u      /* the cipher text was changed, or made with another key */
#define TOLQ_E_UNKNOWN_KEY 0x2008u      /* the key id in the cipher text is not in the ring */
#define TOLQ_E_TOO_LONG 0x2009u         /* the plain text is longer than the format allows */
#define TOLQ_E_CRYPTO 0x200Au           /* OpenSSL failed, or no random nonce could be drawn */
#define TOLQ_E_KEY_DROPPED 0x200Bu      /* the key id in the cipher text names a key dropped from the ring */

#ifdef __cplusplus
extern "C" {
#endif

/* TolqStatusText gives a one-line meaning of a tolq status; never null. */
TOLQ_API const char* TolqStatusText(uint32_t status);

#ifdef __cplusplus
}
#endif

#endif
