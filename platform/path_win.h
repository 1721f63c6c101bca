// Paths for the Windows C runtime's wide open functions (platform/path_win.cpp).
#ifndef QUELT_PLATFORM_PATH_WIN_H
#define QUELT_PLATFORM_PATH_WIN_H

#include <memory>

namespace quelt {

// The path in UTF-16, converted from the ANSI code page as the narrow C
// runtime functions would. A path of MAX_PATH characters or more becomes its
// full "\\?\" form, the only form in which Windows opens it. Null when the
// path cannot be converted or memory runs out.
std::unique_ptr<wchar_t[]> WidePath(const char* path);

}  // namespace quelt

#endif
