// Appending one line to the log file (log/log_file_posix.cpp, log/log_file_win.cpp).
// The default path is relative to the working folder, which may be shared
// with other users (/tmp): the file is used only where the line cannot land in
// someone else's choice of file.
#ifndef QUELT_LOG_LOG_FILE_H
#define QUELT_LOG_LOG_FILE_H

#include <cstddef>

namespace quelt {
// Appends the length bytes of line to the log file at path, as one piece
// whatever other writers append at the same time, and closes the file again.
// The file is opened for appending, created readable and writable by its
// owner only. A final link (a reparse point on Windows) is never followed, a
// FIFO never waited on, and only a regular file of the process's user with
// one name is used. Returns why the thing at the path was refused, or null
// when the line was written or the file could not be opened at all (a
// missing folder, say). Never logs: it serves the log.
const char* AppendLogLine(const char* path, const char* line, std::size_t length);


}  // namespace quelt

#endif
