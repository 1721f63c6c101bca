// Opening the log file for one line (log/log_file_posix.cpp, log/log_file_win.cpp).
// The default path is relative to the working folder, which may be shared
// with other users (/tmp): the file is used only where the line cannot land in
// someone else's choice of file.
#ifndef QUELT_LOG_LOG_FILE_H
#define QUELT_LOG_LOG_FILE_H

#include <cstdio>

namespace quelt {

struct LogFile {
    std::FILE* stream;    // open for appending in text mode; null when the file is not used
    const char* refusal;  // with a null stream: why the thing at the path was refused, or null
                          // when it could not be opened at all (a missing folder, say)
};

// Opens path for appending, creating it readable and writable by its owner
// only. A final link (a reparse point on Windows) is never followed, a FIFO
// never waited on, and only a regular file of the process's user with one
// name is used. The caller closes the stream. Never logs: it serves the log.
LogFile OpenLogFile(const char* path);

// Appends line to a stream from OpenLogFile as one piece, whatever other
// writers append at the same time, and closes the stream.
void AppendAndClose(std::FILE* stream, const char* line);

}  // namespace quelt

#endif
