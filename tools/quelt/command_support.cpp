/*
 * Turns the outcome of reading input, writing the result or calling the key store into one printed
 * failure line and an exit code. InputUsable and StoreCustody signal failure by false or an empty
 * text, while WriteResult and KeyRingFailure return the exit code itself. The line is printed
 * before they return, so a caller only has to pass the code on.
 */
#include "command_support.h"

#include "exit_codes.h"
#include "platform.h"
#include "session.h"
#include "status_text.h"
#include "vorn.h"

namespace quelt::tool {

bool InputUsable(const char* command, InputResult result, const char* failure, const std::string& tooLong, int refused,
                 int* exitCode) {
    switch (result) {
        case InputResult::kOk:
            return true;
        case InputResult::kTooLong:
            ReportFailure(command, std::string(failure) + ": " + tooLong);
            *exitCode = refused;
            return false;
        case InputResult::kHasNul:
            ReportFailure(command, std::string(failure) + ": the input holds a NUL byte, which quelthavenvorn cannot carry");
            *exitCode = refused;
            return false;
        case InputResult::kCancelled:
            ReportFailure(command, "cancelled: the input ended at the prompt, so nothing was done");
            *exitCode = kExitInputOutput;
            return false;
        case InputResult::kMismatch:
            ReportFailure(command, "the two texts typed differ, so nothing was done");
            *exitCode = kExitInputOutput;
            return false;
        // Leaves the switch for the report below. LastErrorText reads errno, so no call that can
        // change errno may come between the failed read and that line.
        case InputResult::kFailed:
            break;
    }
    ReportFailure(command, "standard input could not be read: " + LastErrorText());
    *exitCode = kExitInputOutput;
    return false;
}

int WriteResult(const char* command, const ResultChannel& out, const char* data, std::size_t count) {
    if (out.Write(data, count)) return kExitOk;
    ReportFailure(command, "the result could not be written to " + out.name() + ": " + LastErrorText());
    return kExitInputOutput;
}

int KeyRingFailure(const char* command, const std::string& what, std::uint32_t status) {
    ReportFailure(command, what + ": " + DescribeStatus(static_cast<std::int32_t>(status), StatusCall::kKeyRing));
    // A lock timeout has its own exit code, so a script can tell a busy store, worth another try,
    // from one that failed.
    return status == VORN_E_LOCK_TIMEOUT ? kExitLockWait : kExitKeyStore;
}

std::string StoreCustody(const char* command) {
    char text[2048] = {};
    std::uint32_t status = PlimGetCustodyEx(text, sizeof text);
    if (status != VORN_OK) {
        // The exit code returned here is dropped: callers learn of the failure from the empty text
        // alone and choose their own code.
        KeyRingFailure(command, "the key store's custody could not be read", status);
        return "";
    }
    return text;
}

}  // namespace quelt::tool
