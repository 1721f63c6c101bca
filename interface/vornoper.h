// Encode and Decode: the encryption service on a text of known length.
#ifndef QUELT_INTERFACE_VORNOPER_H
#define QUELT_INTERFACE_VORNOPER_H

#include <cstddef>
#include <cstdint>

#include "quelthavenvorn_status.hpp"

namespace quelt {

// PlimInitializeEx's answer when a key store is open already under other paths.
constexpr auto kAlreadyInitialised = static_cast<std::uint32_t>(quelthavenvorn::VornCode::VORN_E_ALREADY_INITIALISED);

// Encrypts length bytes of text and writes the Base64 text and a NUL to output
// (which may be null: then nothing is written). 0 or a failure status.
std::int32_t Encode(const unsigned char* text, std::uint32_t length, char* output);

// Decrypts length characters of Base64 text and writes the 1000-byte plain
// block to output. 0 or a failure status; output untouched on failure.
std::int32_t Decode(const char* text, std::size_t length, char* output);

}  // namespace quelt

#endif
