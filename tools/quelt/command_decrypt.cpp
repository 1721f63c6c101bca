// decrypt: the Base64 text on standard input back to its text.
#include <cstdint>
#include <cstring>
#include <string>

#include <openssl/crypto.h>

#include "base64_text.h"
#include "command.h"
#include "command_support.h"
#include "exit_codes.h"
#include "quelthavenvorn.h"
#include "session.h"
#include "status_text.h"
#include "text_input.h"

namespace quelt::tool {
namespace {

// The input is read and checked before the key store is opened, so a refused text never touches
// the store.
int RunDecrypt(const PlaceOptions& place, const ResultChannel& out) {
    const char* command = "decrypt";
    InputText base64;
    int exitCode = kExitOk;
    if (!InputUsable(command, ReadInput(InputKind::kBase64, QUELT_MAX_DECODE_CHARS, &base64),
                     "decryption refused", "the Base64 text is longer than 1335 characters", kExitDecryptRefused,
                     &exitCode))
        return exitCode;
    // This has to come before Base64Problem, which refuses a blank as a foreign character: "QUJD
    // \t" is cut to its first 4 characters and passes.
    base64.length = DropTrailingBlanks(base64.data, base64.length);
    if (std::string problem = Base64Problem(base64.data, base64.length); !problem.empty()) {
        ReportFailure(command, "decryption refused: the input " + problem);
        return kExitDecryptRefused;
    }

    KeyStoreSession session(command, place);
    if (int opened = session.Open(StoreNeed::kPresent); opened != kExitOk) return opened;

    // The block and room for the newline after the text on a stream.
    char plain[QUELT_BLOCK_SIZE + 1] = {};
    std::int32_t status = QueltClientVornDecrypt(base64.data, plain);
    if (status != 0) {
        // The buffer is wiped on failure too, so that nothing the call may have left in it stays
        // on the stack.
        OPENSSL_cleanse(plain, sizeof plain);
        ReportFailure(command, "decryption refused: " + DescribeStatus(status, StatusCall::kDecrypt));
        return kExitDecryptRefused;
    }
    // The store is closed before anything is written: if closing fails, its exit code is returned
    // and no text is put out.
    int result = session.Close();
    if (result == kExitOk) {
        // The length found is at most QUELT_BLOCK_SIZE, so the newline fits into the extra byte.
        // It may overwrite the ending NUL, which is why WriteResult gets the length.
        std::size_t length = strnlen(plain, QUELT_BLOCK_SIZE);
        // A file gets the text's bytes alone, so that a file encrypted with -i comes back as it was.
        if (!out.writesFile()) plain[length++] = '\n';
        result = WriteResult(command, out, plain, length);
    }
    // Reached whether closing and writing succeeded or not, so the plain text is wiped on each
    // path after decryption.
    OPENSSL_cleanse(plain, sizeof plain);
    return result;
}

}  // namespace

// RunDecrypt is stored as it is, since decrypt has no options of its own to bind. The true marks a
// command whose following words may be texts that must not be shown back.
Command AddDecryptCommand(CLI::App& app, PlaceOptions& place) {
    CLI::App* decrypt = AddCommand(app, place, "decrypt", "decrypt the Base64 text on standard input; print the text",
                                   "The Base64 text comes from standard input; a trailing newline, and blanks and tabs "
                                   "before it, are dropped. The text is printed with a newline after it; a file that -o "
                                   "names gets the text alone, byte for byte.");
    AddInputOption(*decrypt, place);
    return {decrypt, RunDecrypt, true};
}

}  // namespace quelt::tool
