// The terminal on POSIX systems: termios turns echo off while a secret is typed.
#include <cerrno>
#include <csignal>
#include <cstring>

#include <termios.h>
#include <unistd.h>

#include "platform.h"

namespace quelt::tool {
namespace {

// The settings to put back if a signal ends the process while echo is off.
struct termios savedSettings;
volatile std::sig_atomic_t settingsChanged = 0;

extern "C" void RestoreAndReraise(int signalNumber) {
    if (settingsChanged) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedSettings);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

void WriteText(const char* text) {
    WriteAll(STDERR_FILENO, text, std::strlen(text));
}

}  // namespace

bool StandardInputIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

LineResult ReadTerminalLine(const char* prompt, bool echo, char* buffer, std::size_t capacity,
                            std::size_t* length) {
    *length = 0;
    constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
    void (*previous[kSignalCount])(int) = {};
    if (!echo) {
        // A secret is never read with echo on, so a terminal that cannot be set is a failure.
        struct termios settings;
        if (tcgetattr(STDIN_FILENO, &settings) != 0) return LineResult::kFailed;
        savedSettings = settings;
        for (std::size_t i = 0; i < kSignalCount; ++i) previous[i] = std::signal(kSignals[i], RestoreAndReraise);
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        settings.c_lflag |= ECHONL;
        settingsChanged = 1;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings) != 0) {
            settingsChanged = 0;
            for (std::size_t i = 0; i < kSignalCount; ++i) std::signal(kSignals[i], previous[i]);
            return LineResult::kFailed;
        }
    }
    // The prompt comes after echo is off: what is typed after it is never shown.
    WriteText(prompt);

    LineResult result = LineResult::kOk;
    for (;;) {
        char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = LineResult::kFailed;
            break;
        }
        if (n == 0 || c == '\n') break;
        if (*length < capacity)
            buffer[(*length)++] = c;
        else
            result = LineResult::kTooLong;
    }

    if (!echo) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
        settingsChanged = 0;
        for (std::size_t i = 0; i < kSignalCount; ++i) std::signal(kSignals[i], previous[i]);
    }
    return result;
}

}  // namespace quelt::tool
