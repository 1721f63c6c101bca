// The one log writer: every line goes to standard output and is appended to the log file.
#ifndef QUELT_LOG_DEBUG_LOG_H
#define QUELT_LOG_DEBUG_LOG_H

#include <cstdint>

namespace quelt {

constexpr int kLogLineSize = 1024;

// Writes "[file] line:N func:[function] " + the formatted message + "\n".
// Nothing at all is written when file, function or format is null. Content
// that does not fit the 1024-byte line is cut at the end of the message.
// errno, and on Windows the last error (GetLastError), are as they were
// before the call, so a caller logs a failure without saving them first.
void WriteDebugLog(const char* file, int line, const char* function, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// Reads QUELT_LOG_STDOUT: "0" keeps every later line off standard output,
// for a host whose standard output carries its own data; the log file still
// gets every line. Unset or any other value: lines go to both.
void ReadStdoutChoice();

// A string argument as a log line shows it: printf's %s of a null pointer is undefined.
inline const char* Shown(const char* text) { return text != nullptr ? text : "(null)"; }

// The logging slot of the callback table; it keeps errno and the last error as WriteDebugLog does.
void writeLog(std::int32_t level, const char* module, const char* file, std::int32_t line, const char* message);

}  // namespace quelt

// Logs with the call site's source path and line and the given function name.
#define QUELT_LOG(function, ...) ::quelt::WriteDebugLog(__FILE__, __LINE__, function, __VA_ARGS__)

#endif
