#include "log/debug_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/log_file.h"
#include "log/log_path.h"
#include "platform/kept_errors.h"

namespace quelt {
namespace {

// Whether lines go to standard output too; chosen at each initialisation.
std::atomic<bool> gToStdout{true};

// A refused file refuses every line after it; one notice says all there is,
// and standard error is not flooded.
void NoteRefusedFile(const char* path, const char* refusal) {
    static std::atomic<bool> told{false};
    if (told.exchange(true)) return;
    std::fprintf(stderr, "quelthavenvorn: log file %s not used (%s); %s\n", path, refusal,
                 gToStdout.load(std::memory_order_relaxed) ? "log lines go to standard output only"
                                                           : "log lines are not kept (QUELT_LOG_STDOUT=0)");
    std::fflush(stderr);
}

// Appends text to the line at *length, cut where the line's room ends.
void Append(char* line, std::size_t room, std::size_t* length, const char* text) {
    const std::size_t size = std::strlen(text);
    const std::size_t taken = size < room - *length ? size : room - *length;
    std::memcpy(line + *length, text, taken);
    *length += taken;
}

// The decimal digits of value, as %d shows them.
const char* Decimal(int value, char (&digits)[16]) {
    char* end = digits + sizeof digits - 1;
    *end = '\0';
    char* p = end;
    // Unsigned, so that the most negative value has a magnitude too.
    unsigned int magnitude = value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = '-';
    return p;
}

}  // namespace

void ReadStdoutChoice() {
    const char* choice = std::getenv("QUELT_LOG_STDOUT");
    gToStdout.store(choice == nullptr || std::strcmp(choice, "0") != 0, std::memory_order_relaxed);
}

void WriteDebugLog(const char* file, int line, const char* function, const char* format, ...) {
    // Callers log a failure before they report it: the line must not change
    // the errno (or last error) they report, whatever writing it meets.
    const KeptErrors kept;
    if (file == nullptr || function == nullptr || format == nullptr) return;

    // Every byte up to the NUL is written below, so the buffer needs no
    // zeroing. The last two bytes stay for the newline and the NUL.
    char buffer[kLogLineSize];
    constexpr std::size_t kTextRoom = sizeof buffer - 2;
    // The prefix is put together by hand: the message is the only part
    // that needs formatting.
    std::size_t length = 0;
    char digits[16];
    Append(buffer, kTextRoom, &length, "[");
    Append(buffer, kTextRoom, &length, file);
    Append(buffer, kTextRoom, &length, "] line:");
    Append(buffer, kTextRoom, &length, Decimal(line, digits));
    Append(buffer, kTextRoom, &length, " func:[");
    Append(buffer, kTextRoom, &length, function);
    Append(buffer, kTextRoom, &length, "] ");

    if (length < kTextRoom) {
        va_list args;
        va_start(args, format);
        const int added = std::vsnprintf(buffer + length, kTextRoom + 1 - length, format, args);
        va_end(args);
        if (added > 0) {
            length += static_cast<std::size_t>(added);
            if (length > kTextRoom) length = kTextRoom;
        }
    }
    buffer[length] = '\n';
    buffer[length + 1] = '\0';

    // Both copies end where a %s of the line would: at its first NUL.
    if (gToStdout.load(std::memory_order_relaxed)) {
        std::fputs(buffer, stdout);
        std::fflush(stdout);
    }
    // Lines reach the operating system before the call returns; a missing
    // directory or an unwritable file only loses the file copy.
    const char* path = CurrentLogFilePath();
    const char* refusal = AppendLogLine(path, buffer, std::strlen(buffer));
    if (refusal != nullptr) NoteRefusedFile(path, refusal);
}

void writeLog(std::int32_t level, const char* module, const char* file, std::int32_t line, const char* message) {
    WriteDebugLog(__FILE__, __LINE__, "writeLog", "[level:%d module:%s file:%s line:%d] %s", level, Shown(module),
                  Shown(file), line, Shown(message));
}

}  // namespace quelt
