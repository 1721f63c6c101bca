#include "command_support.h"

#include "exit_codes.h"
#include "platform.h"
#include "session.h"
#include "status_text.h"
#include "vorn.h"

namespace quelt::tool {

int WriteResult(const char* command, const ResultChannel& out, const char* data, std::size_t count) {
    if (out.Write(data, count)) return kExitOk;
    ReportFailure(command, "the result could not be written to standard output: " + LastErrorText());
    return kExitInputOutput;
}

int KeyRingFailure(const char* command, const std::string& what, std::uint32_t status) {
    ReportFailure(command, what + ": " + DescribeStatus(static_cast<std::int32_t>(status), StatusCall::kKeyRing));
    return kExitKeyStore;
}

std::string StoreCustody(const char* command) {
    char text[2048] = {};
    std::uint32_t status = PlimGetCustodyEx(text, sizeof text);
    if (status != VORN_OK) {
        KeyRingFailure(command, "the key store's custody could not be read", status);
        return "";
    }
    return text;
}

}  // namespace quelt::tool
