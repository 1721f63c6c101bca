/*
 * Exports three calls whose bodies ignore their arguments, write nothing and return 0xFFFF.
 */
#include "tolq.h"
extern "C" {
uint32_t TolqGetCipherDataLenEx(uint32_t, uint32_t*) { return 0xFFFFu; }
uint32_t TolqEncryptEx(uint32_t, uint32_t, const unsigned char*, uint32_t, unsigned char*, uint32_t*) { return 0xFFFFu; }
uint32_t TolqDecryptEx(uint32_t, const unsigned char*, uint32_t, unsigned char*, uint32_t*) { return 0xFFFFu; }
}
