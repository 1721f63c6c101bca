// encrypt: the text on standard input as one line of Base64.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "command.h"
#include "command_support.h"
#include "exit_codes.h"
#include "platform.h"
#include "quelthavenvorn.h"
#include "session.h"
#include "status_text.h"
#include "text_input.h"

namespace quelt::tool {
namespace {

struct EncryptOptions {
    bool once = false;   // ask once on a terminal
    bool empty = false;  // an empty text is meant
};

// A file that -i names is the text byte for byte, a trailing newline too, so
// that decrypt -o gives the same file back; a terminal, a pipe or a device
// named by -i is read as standard input is.
InputKind PlainInputKind(const PlaceOptions& place) {
    const bool named = !place.input.empty() && place.input != "-";
    return named && StandardInputIsFile() ? InputKind::kPlainBytes : InputKind::kPlainText;
}

int RunEncrypt(const PlaceOptions& place, const EncryptOptions& options, const ResultChannel& out) {
    const char* command = "encrypt";
    InputText text;
    int exitCode = kExitOk;
    const Confirmation confirmation = options.once ? Confirmation::kAskOnce : Confirmation::kAskTwice;
    if (!InputUsable(command, ReadInput(PlainInputKind(place), kMostPlainBytes, &text, confirmation),
                     "encryption failed",
                     "the text is longer than " + std::to_string(kMostPlainBytes) + " bytes", kExitEncryptFailed,
                     &exitCode))
        return exitCode;
    // Nothing on standard input is most often an earlier command in a pipe that failed.
    if (text.length == 0 && !options.empty) {
        ReportFailure(command, "the text is empty, so nothing was encrypted: give --empty to encrypt an empty text");
        return kExitEmptyText;
    }

    KeyStoreSession session(command, place);
    if (int opened = session.Open(); opened != kExitOk) return opened;

    // One byte more than the library may write, for the newline.
    char base64[QUELT_BASE64_BUFFER_SIZE + 1] = {};
    std::int32_t status = QueltClientVornEncrypt(text.data, base64);
    if (status != 0) {
        ReportFailure(command, "encryption failed: " + DescribeStatus(status, StatusCall::kEncrypt));
        return kExitEncryptFailed;
    }
    std::size_t length = strnlen(base64, QUELT_BASE64_BUFFER_SIZE);
    // Status 0 without a text would be a failure passed off as success.
    if (length == 0 || length >= QUELT_BASE64_BUFFER_SIZE) {
        ReportFailure(command, "encryption failed: quelthavenvorn returned no Base64 text");
        return kExitEncryptFailed;
    }
    if (int closed = session.Close(); closed != kExitOk) return closed;
    base64[length] = '\n';
    return WriteResult(command, out, base64, length + 1);
}

}  // namespace

Command AddEncryptCommand(CLI::App& app, PlaceOptions& place) {
    CLI::App* encrypt = AddCommand(app, place, "encrypt", "encrypt the text on standard input; print its Base64 text",
                                   "The text comes from standard input (on a terminal it is asked for twice and not "
                                   "shown); one trailing newline is not part of it. A file that -i names is the text "
                                   "byte for byte, a trailing newline too. An empty text is refused unless --empty is "
                                   "given.");
    AddInputOption(*encrypt, place);
    auto options = std::make_shared<EncryptOptions>();
    encrypt->add_flag("--once", options->once, "on a terminal, ask for the text once instead of twice");
    encrypt->add_flag("--empty", options->empty,
                      "encrypt an empty text; without it an empty input is refused (exit 6)");
    return {encrypt,
            [options](const PlaceOptions& place, const ResultChannel& out) {
                return RunEncrypt(place, *options, out);
            },
            true};
}

}  // namespace quelt::tool
