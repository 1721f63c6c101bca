// rotate: a new active key; with --every only the rotation policy is stored.
#include <cstdint>
#include <memory>
#include <string>

#include "command.h"
#include "command_support.h"
#include "exit_codes.h"
#include "help_texts.h"
#include "session.h"
#include "time_text.h"
#include "vorn.h"

namespace quelt::tool {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr long kMostRotationDays = 36500;

// --every's days as seconds, 0 for "off". False for anything else.
bool RotationPeriodOption(const std::string& every, std::int64_t* seconds) {
    if (every == "off") {
        *seconds = 0;
        return true;
    }
    if (every.empty() || every.size() > 5 || every.find_first_not_of("0123456789") != std::string::npos) return false;
    const long days = std::stol(every);
    if (days < 1 || days > kMostRotationDays) return false;
    *seconds = days * kSecondsPerDay;
    return true;
}

// rotate --every: the policy alone is stored; no key is made.
int SetRotationPolicy(const char* command, const PlaceOptions& place, const std::string& every,
                      const ResultChannel& out) {
    std::int64_t seconds = 0;
    if (!RotationPeriodOption(every, &seconds)) {
        ReportFailure(command, "--every takes a whole number of days from 1 to 36500, or off, not '" + every + "'");
        return kExitUsage;
    }
    KeyStoreSession session(command, place);
    if (int opened = session.Open(StoreNeed::kPresent); opened != kExitOk) return opened;
    std::uint32_t status = PlimSetRotationPeriodEx(seconds);
    if (status != VORN_OK) return KeyRingFailure(command, "the rotation period could not be stored", status);
    // What is printed is read back from the store, not echoed from the command line.
    std::int64_t stored = 0;
    status = PlimGetRotationPeriodEx(&stored);
    if (status != VORN_OK) return KeyRingFailure(command, "the rotation period could not be read", status);
    if (int closed = session.Close(); closed != kExitOk) return closed;
    return WriteResult(command, out, "rotation: " + RotationText(stored) + "\n");
}

// every: the rotation period in days, or "off"; empty: make a new key.
int RunRotate(const PlaceOptions& place, const std::string& every, const ResultChannel& out) {
    const char* command = "rotate";
    if (!every.empty()) return SetRotationPolicy(command, place, every, out);
    // A store made here would report a key no text was ever under, for a --store that was mistyped.
    KeyStoreSession session(command, place);
    if (int opened = session.Open(StoreNeed::kPresent); opened != kExitOk) return opened;

    std::uint32_t newKeyId = 0;
    std::uint32_t status = PlimRotateKeyEx(&newKeyId);
    if (status != VORN_OK) return KeyRingFailure(command, "key rotation failed", status);
    if (int closed = session.Close(); closed != kExitOk) return closed;
    return WriteResult(command, out, "active key: " + std::to_string(newKeyId) + "\n");
}

}  // namespace

Command AddRotateCommand(CLI::App& app, PlaceOptions& place) {
    CLI::App* rotate = AddCommand(app, place, "rotate", "make a new active key, or set the rotation policy (--every)",
                                  std::string("Without --every: a new key becomes active and the old one is retired, "
                                              "so older texts still decrypt; both key-store files are rewritten. With "
                                              "--every: only the rotation policy is stored, and no new key is made; "
                                              "while a policy is set, an active key older than it is replaced by a "
                                              "new one the next time the key store is opened. ") +
                                      kKeyStatesHelp);
    auto every = std::make_shared<std::string>();
    rotate->add_option("--every", *every, "rotation period in days (1 to 36500), or off to remove it")
        ->type_name("DAYS");
    return {rotate,
            [every](const PlaceOptions& place, const ResultChannel& out) { return RunRotate(place, *every, out); }};
}

}  // namespace quelt::tool
