// The current log-file path, read by every log line from any thread and set by
// initialisation. Readers never lock.
#ifndef QUELT_LOG_LOG_PATH_H
#define QUELT_LOG_LOG_PATH_H

namespace quelt {

constexpr const char* kDefaultLogFilePath = "C:/vorn/log/debug.log";

// The path in force; never null, and valid for the life of the process.
const char* CurrentLogFilePath();

// Makes path (or the default, for null) the log file. The string is copied.
void SetLogFilePath(const char* path);

}  // namespace quelt

#endif
