// The system's own words for a Windows error code, without its trailing
// line break and full stop, so that it can stand inside a sentence.
#ifndef QUELT_PLATFORM_ERROR_TEXT_WIN_H
#define QUELT_PLATFORM_ERROR_TEXT_WIN_H

#include <string>

namespace quelt {

// "Access is denied", or "error 5" when the system has no text for it.
std::string SystemErrorText(unsigned long error);

}  // namespace quelt

#endif
