// quelthavenvorn_status.hpp: what a status of the four functions means, header-only, for C++ code
// that calls no companion: the C++ wrapper and quelt. The texts are those of PlimStatusText and
// TolqStatusText, taken from the same lists (vorn_status.h, tolq_status.h), so that a host of the
// wrapper links quelthavenvorn alone.
#ifndef QUELTHAVENVORN_STATUS_HPP
#define QUELTHAVENVORN_STATUS_HPP

#include <cstdint>

#include "tolq_status.h"
#include "vorn_status.h"

namespace quelthavenvorn {

// The library that a status comes from.
enum class StatusSource { kNeither, kVorn, kTolq };

// SourceOf tells the companions' codes apart by their ranges, vorn's 0x1xxx and tolq's 0x2xxx: a
// call to tolq may answer with vorn's code (a key lookup that failed), so the library called does
// not tell. The one place that knows the ranges.
constexpr StatusSource SourceOf(std::uint32_t status) noexcept {
    switch (status & 0xFFFFF000u) {
        case 0x1000u: return StatusSource::kVorn;
        case 0x2000u: return StatusSource::kTolq;
        default: return StatusSource::kNeither;
    }
}

// SourceName gives "vorn" or "tolq"; null for neither.
constexpr const char* SourceName(StatusSource source) noexcept {
    switch (source) {
        case StatusSource::kVorn: return "vorn";
        case StatusSource::kTolq: return "tolq";
        case StatusSource::kNeither: break;
    }
    return nullptr;
}

#define QUELTHAVENVORN_STATUS_CASE(name, value, text, meaning) case value: return text;

// VornText gives what PlimStatusText gives for status, whatever its value.
constexpr const char* VornText(std::uint32_t status) noexcept {
    switch (status) {
        case 0: return VORN_STATUS_TEXT_OK;
        VORN_STATUS_LIST(QUELTHAVENVORN_STATUS_CASE)
        default: return VORN_STATUS_TEXT_UNKNOWN;
    }
}

// TolqText gives what TolqStatusText gives for status, whatever its value.
constexpr const char* TolqText(std::uint32_t status) noexcept {
    switch (status) {
        case 0: return TOLQ_STATUS_TEXT_OK;
        TOLQ_STATUS_LIST(QUELTHAVENVORN_STATUS_CASE)
        default: return TOLQ_STATUS_TEXT_UNKNOWN;
    }
}

#undef QUELTHAVENVORN_STATUS_CASE

// CompanionText gives the meaning of a status in a companion's range, as that companion's text
// function gives it; null for a status in neither range.
constexpr const char* CompanionText(std::uint32_t status) noexcept {
    switch (SourceOf(status)) {
        case StatusSource::kVorn: return VornText(status);
        case StatusSource::kTolq: return TolqText(status);
        case StatusSource::kNeither: break;
    }
    return nullptr;
}

// vorn's codes by name, for code that includes no companion header:
// static_cast<std::uint32_t>(VornCode::VORN_E_NOT_INITIALISED).
#define QUELTHAVENVORN_STATUS_ENUMERATOR(name, value, text, meaning) name = value,
enum class VornCode : std::uint32_t { VORN_STATUS_LIST(QUELTHAVENVORN_STATUS_ENUMERATOR) };
#undef QUELTHAVENVORN_STATUS_ENUMERATOR

// Every code of a list lies in its companion's range, so that SourceOf finds its text.
#define QUELTHAVENVORN_STATUS_IN_RANGE(name, value, text, meaning) \
    static_assert(SourceOf(value) == StatusSource::kVorn, #name " lies in vorn's range");
VORN_STATUS_LIST(QUELTHAVENVORN_STATUS_IN_RANGE)
#undef QUELTHAVENVORN_STATUS_IN_RANGE
#define QUELTHAVENVORN_STATUS_IN_RANGE(name, value, text, meaning) \
    static_assert(SourceOf(value) == StatusSource::kTolq, #name " lies in tolq's range");
TOLQ_STATUS_LIST(QUELTHAVENVORN_STATUS_IN_RANGE)
#undef QUELTHAVENVORN_STATUS_IN_RANGE

}  // namespace quelthavenvorn

#endif
