// What names a ring's home: the connection string and the ring name with its
// settings ("payments", "payments;refresh=5"), as PlimSetCreationHomeEx takes
// them and a store's clear header keeps them.
#ifndef VORN_HOME_SETTINGS_H
#define VORN_HOME_SETTINGS_H

#include <cstdint>

#include "ring/key_ring.h"

namespace vorn {

// How long a row's generation is trusted when the ring name sets nothing.
constexpr std::int64_t kDefaultRefreshSeconds = 5;
constexpr std::int64_t kMaxRefreshSeconds = 86400;

// A ring name's parts: the row's name and how long its generation is trusted.
struct RingNameParts {
    char name[kMaxRingName + 1];
    std::int64_t refreshSeconds;
};

// False for a text that is not "NAME" or "NAME;refresh=SECONDS" (NAME of
// letters, digits, '-', '_' and '.'; SECONDS from 0 to a day).
bool ParseRingName(const char* text, RingNameParts* parts);

// The home that a store made here joins; both empty for none. Set before
// initialisation, read under the work mutex.
extern char gCreationHome[kMaxHomeText + 1];
extern char gCreationRingName[kMaxRingName + 1];

// Takes home and ringName as the creation home, after checking both (null
// home: none). VORN_OK, VORN_E_BAD_ARGUMENT, VORN_E_HOME_PASSWORD or
// VORN_E_HOME_UNSUPPORTED, logged without the text.
std::uint32_t SetCreationHome(const char* home, const char* ringName);

// Puts the creation home into a ring about to be made.
void GiveCreationHome(KeyRing* ring);

}  // namespace vorn

#endif
