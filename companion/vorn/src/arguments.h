// What the exported calls check in what they are given, and how they give a
// text back.
#ifndef VORN_ARGUMENTS_H
#define VORN_ARGUMENTS_H

#include <cstdint>

#include "custody/custody.h"
#include "vorn.h"

namespace vorn {

// Whether the services beyond the table were handed over; a store is never
// opened without them, since without the store lock two processes could each
// write over the other's keys. call names the caller in the log line.
bool OwnServicesGiven(const char* call);

// The two paths must name two files: one torn write would otherwise lose every key.
bool PathsAreDistinct(const KeyStoreFiles& files);

// The custody as the ring keeps it: empty for none. VORN_E_BAD_ARGUMENT for
// a text that names no custody.
std::uint32_t TakeCustody(const char* text, char (&custody)[kMaxCustodyText + 1]);

// Copies text, NUL included, into out (size bytes); VORN_E_BAD_ARGUMENT,
// with nothing copied, when it does not fit.
std::uint32_t CopyText(const char* text, char* out, std::uint32_t size);

}  // namespace vorn

#endif
