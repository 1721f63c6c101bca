// reencrypt: Base64 texts, one a line, encrypted again under the active key,
// so that the keys they were made under can be dropped afterwards.
#include <cstdint>
#include <cstring>
#include <string>

#include <openssl/crypto.h>

#include "base64_text.h"
#include "command.h"
#include "command_support.h"
#include "exit_codes.h"
#include "help_texts.h"
#include "line_input.h"
#include "platform.h"
#include "quelthavenvorn.h"
#include "session.h"
#include "status_text.h"

namespace quelt::tool {
namespace {

// The block that decryption fills, wiped however it is left.
struct PlainBlock {
    // OPENSSL_cleanse rather than memset, since a compiler may drop a memset on an object that is
    // about to die.
    ~PlainBlock() { OPENSSL_cleanse(data, sizeof data); }
    char data[QUELT_BLOCK_SIZE + 1] = {};
};

// Numbers start at 1 and count the empty lines too, so they match what an editor shows for the
// input.
void ReportLine(const char* command, std::size_t number, const std::string& why) {
    ReportFailure(command, "line " + std::to_string(number) + ": " + why);
}

// One line through decryption and encryption. Returns an exit code; on
// success base64 holds the new text and its newline.
int Reencrypt(const char* command, std::size_t number, const char* line, std::size_t lineLength, char* base64,
              std::size_t* length) {
    // An empty problem means the text may go to the library. The check comes first so that the
    // message can name what is wrong with the line instead of a bare status; the exit code is that
    // of a failed decryption.
    if (std::string problem = Base64Problem(line, lineLength); !problem.empty()) {
        ReportLine(command, number, "decryption refused: the line " + problem);
        return kExitDecryptRefused;
    }
    // Declared before the first library call, so each return below it wipes the block, a failed
    // encryption included. The plain text stays inside this function.
    PlainBlock plain;
    std::int32_t status = QueltClientVornDecrypt(line, plain.data);
    if (status != 0) {
        ReportLine(command, number, "decryption refused: " + DescribeStatus(status, StatusCall::kDecrypt));
        return kExitDecryptRefused;
    }
    status = QueltClientVornEncrypt(plain.data, base64);
    if (status != 0) {
        ReportLine(command, number, "encryption failed: " + DescribeStatus(status, StatusCall::kEncrypt));
        return kExitEncryptFailed;
    }
    *length = strnlen(base64, QUELT_BASE64_BUFFER_SIZE);
    // strnlen stops at QUELT_BASE64_BUFFER_SIZE, so a length equal to it means that no NUL was
    // found. An empty text is refused as well: printed, it would look like an empty input line.
    if (*length == 0 || *length >= QUELT_BASE64_BUFFER_SIZE) {
        ReportLine(command, number, "encryption failed: quelthavenvorn returned no Base64 text");
        return kExitEncryptFailed;
    }
    // The newline takes the place of the NUL, so the caller writes by length. After the check
    // above the index is at most QUELT_BASE64_BUFFER_SIZE - 1, inside the caller's buffer.
    base64[(*length)++] = '\n';
    return kExitOk;
}

// Works as a stream: a line is written before the next one is read, so a long input needs no more
// memory than a short one. The first failure ends the run with its own exit code.
int RunReencrypt(const PlaceOptions& place, const ResultChannel& out) {
    const char* command = "reencrypt";
    KeyStoreSession session(command, place);
    if (int opened = session.Open(StoreNeed::kPresent); opened != kExitOk) return opened;

    LineReader reader(QUELT_MAX_DECODE_CHARS);
    for (std::size_t number = 1;; ++number) {
        char* line = nullptr;
        std::size_t lineLength = 0;
        // The break leaves only the switch, and the other cases return, so the code below it runs
        // for kLine alone.
        switch (reader.Next(&line, &lineLength)) {
            case LineStatus::kLine:
                break;
            case LineStatus::kEnd:
                // The end of input is the one way to success, and a Close that fails still turns
                // it into a failure.
                return session.Close();
            case LineStatus::kTooLong:
                ReportLine(command, number, "decryption refused: the Base64 text is longer than " +
                                                std::to_string(QUELT_MAX_DECODE_CHARS) + " characters");
                return kExitDecryptRefused;
            case LineStatus::kHasNul:
                ReportLine(command, number, "decryption refused: the line holds a NUL byte");
                return kExitDecryptRefused;
            case LineStatus::kFailed:
                ReportFailure(command, "standard input could not be read: " + LastErrorText());
                return kExitInputOutput;
        }
        // An empty line stays one, so that line N of the output is line N of the input.
        lineLength = DropTrailingBlanks(line, lineLength);
        if (lineLength == 0) {
            if (int written = WriteResult(command, out, "\n"); written != kExitOk) return written;
            continue;
        }
        // One byte more than the library may write, for the newline.
        char base64[QUELT_BASE64_BUFFER_SIZE + 1] = {};
        std::size_t length = 0;
        if (int done = Reencrypt(command, number, line, lineLength, base64, &length); done != kExitOk) return done;
        if (int written = WriteResult(command, out, base64, length); written != kExitOk) return written;
    }
}

}  // namespace

Command AddReencryptCommand(CLI::App& app, PlaceOptions& place) {
    CLI::App* reencrypt = AddCommand(app, place, "reencrypt", "encrypt Base64 texts again under the active key",
                                     std::string("Reads Base64 texts from standard input, one a line, and prints "
                                                 "each, in the same order, encrypted again under the active key, so "
                                                 "that the retired keys they were made under can be dropped; an empty "
                                                 "line stays an empty line. A line that does not decrypt stops it with "
                                                 "exit 4; the lines before it are printed already. ") +
                                         kKeyStatesHelp);
    AddInputOption(*reencrypt, place);
    return {reencrypt, RunReencrypt, true};
}

}  // namespace quelt::tool
