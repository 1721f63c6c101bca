#include "log/debug_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log/log_file.h"
#include "log/log_path.h"

namespace quelt {
namespace {

// A refused file refuses every line after it; one notice says all there is,
// and standard error is not flooded.
void NoteRefusedFile(const char* path, const char* refusal) {
    static std::atomic<bool> told{false};
    if (told.exchange(true)) return;
    std::fprintf(stderr, "quelthavenvorn: log file %s not used (%s); log lines go to standard output only\n", path,
                 refusal);
    std::fflush(stderr);
}

}  // namespace

void WriteDebugLog(const char* file, int line, const char* function, const char* format, ...) {
    if (file == nullptr || function == nullptr || format == nullptr) return;

    char buffer[kLogLineSize];
    std::memset(buffer, 0, sizeof buffer);
    // The last two bytes stay for the newline and the NUL.
    constexpr std::size_t kTextRoom = sizeof buffer - 1;
    int used = std::snprintf(buffer, kTextRoom, "[%s] line:%d func:[%s] ", file, line, function);
    if (used < 0) used = 0;
    std::size_t length = static_cast<std::size_t>(used) < kTextRoom ? static_cast<std::size_t>(used) : kTextRoom - 1;

    va_list args;
    va_start(args, format);
    const int added = std::vsnprintf(buffer + length, kTextRoom - length, format, args);
    va_end(args);
    if (added > 0) {
        length += static_cast<std::size_t>(added);
        if (length > kTextRoom - 1) length = kTextRoom - 1;
    }
    buffer[length] = '\n';
    buffer[length + 1] = '\0';

    std::printf("%s", buffer);
    std::fflush(stdout);
    // Lines reach the operating system before the call returns; a missing
    // directory or an unwritable file only loses the file copy.
    const char* path = CurrentLogFilePath();
    const LogFile target = OpenLogFile(path);
    if (target.stream != nullptr) {
        AppendAndClose(target.stream, buffer);
    } else if (target.refusal != nullptr) {
        NoteRefusedFile(path, target.refusal);
    }
}

void writeLog(std::int32_t level, const char* module, const char* file, std::int32_t line, const char* message) {
    WriteDebugLog(__FILE__, __LINE__, "writeLog", "[level:%d module:%s file:%s line:%d] %s", level, Shown(module),
                  Shown(file), line, Shown(message));
}

}  // namespace quelt
