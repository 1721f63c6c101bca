/* quelthavenvorn: keeps short texts in protected form.
 *
 * Call QueltClientVornInit once before relying on stored keys, then
 * QueltClientVornEncrypt and QueltClientVornDecrypt any number of times from
 * any thread, and QueltClientVornRelease when done.
 *
 * Every function returns 0 on success. -1 marks a failure that this library
 * detects itself (a null input, a text beyond the limits below), and every
 * failure of QueltClientVornRelease, whose vorn status goes to the log only;
 * any other non-zero value is the status of the key-management library (vorn)
 * or the data-protection library (tolq), passed on unchanged.
 *
 * Limits: a cipher text holds at most QUELT_MAX_CIPHER_BYTES bytes, so a
 * Base64 text is at most QUELT_MAX_BASE64_CHARS characters and a plain text
 * at most QUELT_MAX_PLAIN_BYTES bytes with the shipped tolq. Every text that
 * encryption returns with 0 decrypts again.
 */
#ifndef QUELTHAVENVORN_H
#define QUELTHAVENVORN_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(QUELTHAVENVORN_BUILD)
#    define QUELTHAVENVORN_API __declspec(dllexport)
#  else
#    define QUELTHAVENVORN_API __declspec(dllimport)
#  endif
#else
#  define QUELTHAVENVORN_API __attribute__((visibility("default")))
#endif

/* Size of the plain-text block that decryption writes, and of every working buffer. */
#define QUELT_BLOCK_SIZE 1000
/* Largest cipher text that encryption hands out: its Base64 still decodes into one block. */
#define QUELT_MAX_CIPHER_BYTES 999
/* Most plain bytes that encrypt with the shipped tolq, whose overhead (TOLQ_OVERHEAD) fills the
 * rest of QUELT_MAX_CIPHER_BYTES. Written without a suffix, so that QUELT_TEXT_OF can quote it. */
#define QUELT_MAX_PLAIN_BYTES 960
/* QUELT_TEXT_OF(QUELT_MAX_PLAIN_BYTES) is "960": a message names a limit from its one definition. */
#define QUELT_TEXT_OF(figure) QUELT_TEXT_OF_DIGITS(figure)
#define QUELT_TEXT_OF_DIGITS(figure) #figure
/* Longest Base64 text that encryption writes (4 * ceil(999 / 3)). */
#define QUELT_MAX_BASE64_CHARS 1332
/* Room the caller gives QueltClientVornEncrypt: the longest Base64 text and its NUL. */
#define QUELT_BASE64_BUFFER_SIZE (QUELT_MAX_BASE64_CHARS + 1)
/* Longest Base64 text that decryption looks at; longer texts are refused with -1. */
#define QUELT_MAX_DECODE_CHARS 1335

#ifdef __cplusplus
extern "C" {
#endif

/* QueltClientVornInit selects the debug-log file and brings up the key store.
 * keyStorePath and keyStoreBackPath name the key-store file and its backup;
 * both must be non-null (else -1). logFilePath may be null, which selects the
 * default "C:/vorn/log/debug.log"; the string is copied, so the caller may free
 * it on return. Returns 0, -1, or the status of PlimRegFuncEx, of
 * PlimRegServicesEx (when the key-management library has it) or of
 * PlimInitializeEx. Calling it again repeats every step. */
QUELTHAVENVORN_API int32_t QueltClientVornInit(const char* keyStorePath,
                                               const char* keyStoreBackPath,
                                               const char* logFilePath);

/* QueltClientVornRelease finalises the key store. Returns 0, or -1 when
 * PlimFinalizeEx refused (its status is logged). The log path stays as it was. */
QUELTHAVENVORN_API int32_t QueltClientVornRelease(void);

/* QueltClientVornEncrypt encrypts the NUL-terminated plainText and writes its
 * Base64 text (one line, standard alphabet, '=' padding) and a NUL to base64Out,
 * which must hold QUELT_BASE64_BUFFER_SIZE bytes. A null base64Out still
 * encrypts and returns 0 with nothing written. Returns 0; -1 for a null
 * plainText, a plain text longer than QUELT_BLOCK_SIZE bytes, a failed
 * cipher-length query, a cipher text over QUELT_MAX_CIPHER_BYTES or a Base64
 * chain that OpenSSL could not make; or the status of TolqEncryptEx. On
 * failure base64Out is untouched. */
QUELTHAVENVORN_API int32_t QueltClientVornEncrypt(const char* plainText, char* base64Out);

/* QueltClientVornDecrypt decrypts the NUL-terminated base64Text and writes
 * exactly QUELT_BLOCK_SIZE bytes to plainOut: the plain text, then zero bytes.
 * Returns 0; -1 for a null base64Text or one beyond the limits (longer than
 * QUELT_MAX_DECODE_CHARS, or decoding to more than QUELT_BLOCK_SIZE bytes) or
 * a Base64 chain that OpenSSL could not make; or the status of TolqDecryptEx.
 * On failure plainOut is untouched. */
QUELTHAVENVORN_API int32_t QueltClientVornDecrypt(const char* base64Text, char* plainOut);

#ifdef __cplusplus
}
#endif

#endif
