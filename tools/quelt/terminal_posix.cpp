// The terminal on POSIX systems: termios turns echo off while a secret is typed.
#include <cerrno>
#include <csignal>
#include <cstring>

#include <signal.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "platform.h"

namespace quelt::tool {
namespace {

// What the handlers below need while echo is off: the settings to put back if
// a signal ends or stops the process, the ones to apply again when it
// continues, and the prompt to show again then.
struct termios savedSettings;
struct termios quietSettings;
const char* activePrompt = "";
std::size_t activePromptLength = 0;
volatile std::sig_atomic_t settingsChanged = 0;
// Set on continuing: the text starts again with the new prompt.
volatile std::sig_atomic_t promptedAgain = 0;
struct sigaction stopAction;

extern "C" void RestoreAndReraise(int signalNumber) {
    if (settingsChanged) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedSettings);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Ctrl-Z: the shell gets the terminal back with its echo; when the job is
// continued (fg), echo goes off again before the prompt is shown once more.
// The half-typed line does not survive the stop: the line discipline drops it
// when Ctrl-Z is typed (ISIG without NOFLSH), and the flush here drops it
// when the stop comes from kill, so that no part of a secret is left for the
// shell to read. The prompt shown again tells the user to type it all anew,
// and whatever was read of the line before it is dropped as well.
extern "C" void RestoreStopAndResume(int) {
    const int savedErrno = errno;
    if (settingsChanged) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedSettings);
    std::signal(SIGTSTP, SIG_DFL);
    // SIGTSTP is blocked while its own handler runs; unblocked, raise stops the process right here.
    sigset_t stop, handlerMask;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, &handlerMask);
    std::raise(SIGTSTP);
    sigprocmask(SIG_SETMASK, &handlerMask, nullptr);
    sigaction(SIGTSTP, &stopAction, nullptr);
    if (settingsChanged) {
        // Resumed in the background, tcsetattr stops the process again (SIGTTOU) until it is brought forward.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quietSettings);
        promptedAgain = 1;
        WriteAll(STDERR_FILENO, activePrompt, activePromptLength);
    }
    errno = savedErrno;
}

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The handlers and the terminal change together with these signals held
// back, so that none of them finds the one changed and the other not.
class HeldSignals {
public:
    HeldSignals() {
        sigset_t held;
        sigemptyset(&held);
        for (int signalNumber : kSignals) sigaddset(&held, signalNumber);
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t previous_;
};

// A stop is handled only inside the reading loop's wait, which then returns
// rather than carrying on, so that the loop sees the new prompt.
void InstallHandlers(struct sigaction (&previous)[kSignalCount]) {
    struct sigaction ending {};
    ending.sa_handler = RestoreAndReraise;
    sigemptyset(&ending.sa_mask);
    stopAction = ending;
    stopAction.sa_handler = RestoreStopAndResume;
    for (std::size_t i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], kSignals[i] == SIGTSTP ? &stopAction : &ending, &previous[i]);
}

void RestoreHandlers(const struct sigaction (&previous)[kSignalCount]) {
    for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &previous[i], nullptr);
}

// SIGTSTP is held back except while waiting for input, so that a stop always
// falls between two reads at a known point: what was read before it is then
// dropped, and what is read after it kept. Without this, a stop between a
// read and the check after it would drop or keep a character wrongly.
class StopsOnlyWhileWaiting {
public:
    StopsOnlyWhileWaiting() {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTSTP);
        sigprocmask(SIG_BLOCK, &stop, &previous_);
        waiting_ = previous_;
        sigdelset(&waiting_, SIGTSTP);
    }
    ~StopsOnlyWhileWaiting() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    StopsOnlyWhileWaiting(const StopsOnlyWhileWaiting&) = delete;
    StopsOnlyWhileWaiting& operator=(const StopsOnlyWhileWaiting&) = delete;

    // 1 when input is ready, 0 when a signal was handled meanwhile, -1 on failure.
    int WaitForInput() const {
        fd_set input;
        FD_ZERO(&input);
        FD_SET(STDIN_FILENO, &input);
        const int ready = pselect(STDIN_FILENO + 1, &input, nullptr, nullptr, nullptr, &waiting_);
        if (ready > 0) return 1;
        return ready < 0 && errno == EINTR ? 0 : -1;
    }

private:
    sigset_t previous_;
    sigset_t waiting_;
};

void WriteText(const char* text) {
    WriteAll(STDERR_FILENO, text, std::strlen(text));
}

// Room for any line a canonical terminal gives (4095 bytes and its newline on Linux).
constexpr std::size_t kTerminalLine = 4096;

// Reads up to the newline or the end of input; a stop and continue starts the
// text anew. A canonical terminal's read gives at most one line: a part that
// does not end in a newline and leaves the request short was pushed by the
// input's end (Ctrl-D after part of a text), which cancels at once rather than
// waiting for a second Ctrl-D. Otherwise (canonical off) bytes are read one at
// a time, so that nothing after the newline is taken from the next reader.
LineResult ReadLine(bool canonical, char* buffer, std::size_t capacity, std::size_t* length) {
    const StopsOnlyWhileWaiting stops;
    LineResult result = LineResult::kOk;
    char overflow[kTerminalLine];  // the part of a line beyond capacity, read only to be dropped
    for (;;) {
        const int waited = stops.WaitForInput();
        if (promptedAgain) {
            // The process stopped and continued while waiting: what was read
            // before was typed before the new prompt.
            promptedAgain = 0;
            *length = 0;
            result = LineResult::kOk;
        }
        if (waited == 0) continue;
        if (waited < 0) return LineResult::kFailed;
        const bool room = *length < capacity;
        char* into = room ? buffer + *length : overflow;
        std::size_t asked = room ? capacity - *length : sizeof overflow;
        if (!canonical) asked = 1;
        const ssize_t n = read(STDIN_FILENO, into, asked);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return LineResult::kFailed;
        if (n == 0) return LineResult::kEnd;
        const std::size_t got = static_cast<std::size_t>(n);
        const bool ended = into[got - 1] == '\n';
        const std::size_t kept = ended ? got - 1 : got;
        if (room) {
            *length += kept;
        } else {
            if (kept > 0) result = LineResult::kTooLong;
            OPENSSL_cleanse(overflow, got);
        }
        if (ended) return result;
        if (got < asked) return LineResult::kEnd;
    }
}

}  // namespace

bool StandardInputIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

LineResult ReadTerminalLine(const char* prompt, bool echo, char* buffer, std::size_t capacity,
                            std::size_t* length) {
    *length = 0;
    promptedAgain = 0;
    struct sigaction previous[kSignalCount] = {};
    struct termios settings;
    const bool known = tcgetattr(STDIN_FILENO, &settings) == 0;
    // A secret is never read with echo on, so a terminal that cannot be set is a failure.
    if (!known && !echo) return LineResult::kFailed;
    const bool canonical = known && (settings.c_lflag & ICANON) != 0;
    if (!echo) {
        HeldSignals held;
        savedSettings = settings;
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        settings.c_lflag |= ECHONL;
        quietSettings = settings;
        activePrompt = prompt;
        activePromptLength = std::strlen(prompt);
        InstallHandlers(previous);
        settingsChanged = 1;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quietSettings) != 0) {
            settingsChanged = 0;
            RestoreHandlers(previous);
            return LineResult::kFailed;
        }
    }
    // The prompt comes after echo is off: what is typed after it is never shown.
    WriteText(prompt);

    const LineResult result = ReadLine(canonical, buffer, capacity, length);
    // Enter was not pressed, so nothing has moved the cursor off the prompt's line.
    if (result == LineResult::kEnd) WriteText("\n");

    if (!echo) {
        HeldSignals held;
        tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
        settingsChanged = 0;
        RestoreHandlers(previous);
    }
    return result;
}

}  // namespace quelt::tool
