// A key looked up by its id: in the ring in memory, and in the files when
// another process may have made it since they were read.
#ifndef VORN_KEY_LOOKUP_H
#define VORN_KEY_LOOKUP_H

#include <cstdint>

namespace vorn {

// Copies the key with keyId (VORN_KEY_BYTES) into key. VORN_OK,
// VORN_E_NOT_INITIALISED, VORN_E_KEY_DROPPED, VORN_E_UNKNOWN_KEY, or the
// status of reading the files. Takes the locks it needs.
std::uint32_t LookUpKey(std::uint32_t keyId, unsigned char* key);

}  // namespace vorn

#endif
