/*
 * Parses ring names and holds the process-wide creation home that a new ring is given.
 * SetCreationHome checks both texts before it stores either, so a refused call leaves the earlier
 * pair in force. CreateRing then reads the pair through GiveCreationHome, and HomesAgree compares
 * copies with it.
 */
#include "store/home_settings.h"

#include <cstdlib>
#include <cstring>

#include "store/home_calls.h"
#include "services.h"
#include "vorn.h"

namespace vorn {
namespace {

constexpr const char kRefreshSetting[] = ";refresh=";

bool NameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

}  // namespace

char gCreationHome[kMaxHomeText + 1];
char gCreationRingName[kMaxRingName + 1];

// On false, parts may already be partly filled, so callers must not use it then.
bool ParseRingName(const char* text, RingNameParts* parts) {
    if (text == nullptr || std::strlen(text) > kMaxRingName) return false;
    std::size_t length = 0;
    while (NameCharacter(text[length])) ++length;
    if (length == 0) return false;
    // The length check above bounds this copy and leaves room for the terminator.
    std::memcpy(parts->name, text, length);
    parts->name[length] = '\0';
    parts->refreshSeconds = kDefaultRefreshSeconds;
    const char* rest = text + length;
    if (*rest == '\0') return true;
    if (std::strncmp(rest, kRefreshSetting, std::strlen(kRefreshSetting)) != 0) return false;
    const char* digits = rest + std::strlen(kRefreshSetting);
    // strtoll would skip leading spaces and take a sign, so "refresh=+5" is refused here.
    if (*digits < '0' || *digits > '9') return false;
    char* end = nullptr;
    const long long seconds = std::strtoll(digits, &end, 10);
    // "5s" stops at the s and is refused; an overflowing number comes back as the largest long
    // long and fails the upper bound.
    if (*end != '\0' || seconds < 0 || seconds > kMaxRefreshSeconds) return false;
    parts->refreshSeconds = seconds;
    return true;
}

std::uint32_t SetCreationHome(const char* home, const char* ringName) {
    if (home == nullptr) {
        gCreationHome[0] = '\0';
        gCreationRingName[0] = '\0';
        return VORN_OK;
    }
    RingNameParts parts;
    if (home[0] == '\0' || std::strlen(home) > kMaxHomeText || !ParseRingName(ringName, &parts)) {
        VORN_LOG(kLogError, "PlimSetCreationHomeEx: the home must be a connection string of 1 to %u bytes, the ring "
                            "name NAME or NAME;refresh=SECONDS (letters, digits, '-', '_', '.')",
                 static_cast<unsigned>(kMaxHomeText));
        return VORN_E_BAD_ARGUMENT;
    }
    const std::uint32_t status = CheckHomeText(home);
    if (status != VORN_OK) return status;
    std::memcpy(gCreationHome, home, std::strlen(home) + 1);
    // The whole text is kept, settings included, because HomesAgree compares it whole and parses
    // it again.
    std::memcpy(gCreationRingName, ringName, std::strlen(ringName) + 1);
    return VORN_OK;
}

void GiveCreationHome(KeyRing* ring) {
    std::memcpy(ring->home, gCreationHome, sizeof ring->home);
    std::memcpy(ring->ringName, gCreationRingName, sizeof ring->ringName);
}

}  // namespace vorn
