/* tolq's status codes, one list for all that is said of them: X(name, value, text, meaning) gives
 * each code's name and value (tolq.h defines the constants from them), the text that TolqStatusText
 * gives, and the meaning that docs/companions.md lists (Markdown; a test holds the two together).
 *
 * The names and values are an interface: hosts keep and compare them, log lines carry them, and
 * another build of tolq must answer with the same; so a code keeps its value for good, and a new
 * one takes the next. Every value lies in tolq's range, 0x2001 up.
 *
 * Plain data that declares nothing, so that a host which never calls tolq (one on the C++
 * wrapper) takes the texts from it alone. */
#ifndef TOLQ_STATUS_H
#define TOLQ_STATUS_H

/* What TolqStatusText gives for TOLQ_OK, and for a code that the list does not hold. */
#define TOLQ_STATUS_TEXT_OK "success"
#define TOLQ_STATUS_TEXT_UNKNOWN "unknown tolq status"

#define TOLQ_STATUS_LIST(X) \
    X(TOLQ_E_NULL_ARGUMENT, 0x2001u, \
      "a required pointer is null", \
      "a required pointer is null") \
    X(TOLQ_E_BAD_SELECTOR, 0x2002u, \
      "mode or algorithm not supported", \
      "mode is not 0 or algorithm is not 9 (arguments or cipher-text header)") \
    X(TOLQ_E_NOT_INITIALISED, 0x2003u, \
      "the key store is not initialised", \
      "vorn is not initialised (or already finalised)") \
    X(TOLQ_E_BUFFER_TOO_SMALL, 0x2004u, \
      "the output buffer is too small", \
      "the output buffer is smaller than the result") \
    X(TOLQ_E_BAD_LENGTH, 0x2005u, \
      "the cipher text has the wrong length", \
      "the cipher length is not the exact one, nor one or two zero bytes more") \
    X(TOLQ_E_BAD_FORMAT, 0x2006u, \
      "not a cipher text of a known format", \
      "unknown format version, or a plain length beyond the format") \
    X(TOLQ_E_AUTH_FAILED, 0x2007u, \
      "the cipher text was changed or made with another key", \
      "the cipher text was changed, or made with another key") \
    X(TOLQ_E_UNKNOWN_KEY, 0x2008u, \
      "the cipher text names a key that is not in the ring", \
      "the key id in the cipher text is not in the ring") \
    X(TOLQ_E_TOO_LONG, 0x2009u, \
      "the plain text is too long", \
      "the plain text is longer than 65535 bytes") \
    X(TOLQ_E_CRYPTO, 0x200Au, \
      "the cipher or the random generator failed", \
      "OpenSSL failed, or no random nonce could be drawn") \
    X(TOLQ_E_KEY_DROPPED, 0x200Bu, \
      "the text's key was dropped from the key ring; it can no longer be decrypted", \
      "the key id in the cipher text names a key dropped from the ring: the text is unreadable for good")

#endif
