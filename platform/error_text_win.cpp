/*
 * Looks a Windows error code up in the system's message table, falling back to the bare number.
 */
#include "platform/error_text_win.h"

#include <windows.h>

namespace quelt {

std::string SystemErrorText(unsigned long error) {
    char text[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) text[--n] = '\0';
    // A text too long for the buffer also leaves n at 0.
    return n > 0 ? text : "error " + std::to_string(error);
}

}  // namespace quelt
