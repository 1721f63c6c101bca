// The console on Windows: echo input is turned off while a secret is typed.
#include <windows.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "platform.h"

namespace quelt::tool {
namespace {

HANDLE consoleInput = INVALID_HANDLE_VALUE;
DWORD savedMode = 0;
volatile LONG modeChanged = 0;

constexpr char kControlZ = 0x1A;

// Ctrl+C and closing the window end the process: put echo back first.
BOOL WINAPI RestoreOnControl(DWORD) {
    if (InterlockedCompareExchange(&modeChanged, 0, 1) == 1) SetConsoleMode(consoleInput, savedMode);
    return FALSE;
}

void WriteText(const char* text) {
    WriteAll(_fileno(stderr), text, std::strlen(text));
}

}  // namespace

bool StandardInputIsTerminal() {
    DWORD mode;
    return _isatty(_fileno(stdin)) != 0 && GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

LineResult ReadTerminalLine(const char* prompt, bool echo, char* buffer, std::size_t capacity,
                            std::size_t* length) {
    *length = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) return LineResult::kFailed;
    if (!echo) {
        consoleInput = input;
        savedMode = mode;
        SetConsoleCtrlHandler(RestoreOnControl, TRUE);
        InterlockedExchange(&modeChanged, 1);
        if (!SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT)) {
            InterlockedExchange(&modeChanged, 0);
            SetConsoleCtrlHandler(RestoreOnControl, FALSE);
            return LineResult::kFailed;
        }
    }
    // The prompt comes after echo is off: what is typed after it is never shown.
    WriteText(prompt);

    LineResult result = LineResult::kOk;
    bool ended = false;
    for (;;) {
        char c;
        DWORD n = 0;
        if (!ReadFile(input, &c, 1, &n, nullptr)) {
            result = LineResult::kFailed;
            break;
        }
        if (n == 0) {
            result = LineResult::kEnd;
            break;
        }
        if (c == '\n') break;
        if (c == '\r') continue;  // the console ends a line with "\r\n"
        // Ctrl-Z after part of a line reaches us as a character; it cancels as
        // at the line's start, once the rest of the line is read and dropped.
        if (c == kControlZ) ended = true;
        if (ended) continue;
        if (*length < capacity)
            buffer[(*length)++] = c;
        else
            result = LineResult::kTooLong;
    }
    if (ended && result != LineResult::kFailed) result = LineResult::kEnd;

    if (!echo) {
        if (InterlockedCompareExchange(&modeChanged, 0, 1) == 1) SetConsoleMode(input, savedMode);
        SetConsoleCtrlHandler(RestoreOnControl, FALSE);
        WriteText("\n");  // the Enter key was not echoed either
    }
    return result;
}

}  // namespace quelt::tool
