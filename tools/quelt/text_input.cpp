/*
 * Reads one text into a caller's fixed buffer and says how that went. On a terminal ReadInput
 * takes one prompted line, and for a secret may ask again and compare; otherwise it reads standard
 * input to its end. Both ways then meet in the same length and NUL checks. After a refusal the
 * buffer can still hold bytes of the text, until InputText's destructor wipes them.
 */
#include "text_input.h"

#include <cstring>

#include <openssl/crypto.h>

#include "platform.h"

namespace quelt::tool {

InputText::InputText() : data{}, length(0) {}

InputText::~InputText() {
    // The whole array is wiped, not just length bytes: dropping a newline or refusing a text
    // leaves bytes past length. A plain memset here could be optimized away.
    OPENSSL_cleanse(data, sizeof data);
}

namespace {

// Reads standard input to its end. Returns false when it fails; *overflow when
// it holds more than capacity bytes.
bool ReadToEnd(char* buffer, std::size_t capacity, std::size_t* length, bool* overflow) {
    *length = 0;
    *overflow = false;
    // A pipe may deliver fewer bytes than asked for, so only 0 counts as the end.
    while (*length < capacity) {
        long n = ReadStandardInput(buffer + *length, capacity - *length);
        if (n < 0) return false;
        if (n == 0) return true;
        *length += static_cast<std::size_t>(n);
    }
    // A full buffer does not tell whether the input ended there, so one more byte is asked for.
    char probe;
    long n = ReadStandardInput(&probe, 1);
    if (n < 0) return false;
    *overflow = n > 0;
    return true;
}

// The text once more, without echo, compared with the first.
InputResult ConfirmTerminalText(const InputText& text, std::size_t limit) {
    InputText again;
    LineResult line =
        ReadTerminalLine("The same text again (not shown): ", false, again.data, limit + 1, &again.length);
    if (line == LineResult::kFailed) return InputResult::kFailed;
    if (line == LineResult::kEnd) return InputResult::kCancelled;
    // The lengths are compared first, so that CRYPTO_memcmp stays within what both buffers hold.
    if (line == LineResult::kTooLong || again.length != text.length ||
        CRYPTO_memcmp(again.data, text.data, text.length) != 0)
        return InputResult::kMismatch;
    return InputResult::kOk;
}

}  // namespace

InputResult ReadInput(InputKind kind, std::size_t limit, InputText* text, Confirmation confirmation) {
    // The reads below take up to limit + 2 bytes, and the terminator needs one more place in data.
    if (limit > kMaxInputBytes - 2) limit = kMaxInputBytes - 2;
    char* data = text->data;
    std::size_t& length = text->length;
    bool overflow = false;

    if (StandardInputIsTerminal()) {
        const bool base64 = kind == InputKind::kBase64;
        LineResult line = ReadTerminalLine(base64 ? "Base64 text to decrypt: " : "Text to encrypt (not shown): ",
                                           base64, data, limit + 1, &length);
        if (line == LineResult::kFailed) return InputResult::kFailed;
        if (line == LineResult::kEnd) return InputResult::kCancelled;
        overflow = line == LineResult::kTooLong;
        if (base64 && length > 0 && data[length - 1] == '\r') --length;
        if (!base64 && !overflow && length <= limit && confirmation == Confirmation::kAskTwice)
            if (InputResult confirmed = ConfirmTerminalText(*text, limit); confirmed != InputResult::kOk)
                return confirmed;
    } else {
        // Room for the text and the newline that may follow it.
        if (!ReadToEnd(data, limit + 2, &length, &overflow)) return InputResult::kFailed;
        // For kPlainText "abc\r\n" becomes "abc\r": only Base64 loses the '\r' too.
        if (kind != InputKind::kPlainBytes && length > 0 && data[length - 1] == '\n') {
            --length;
            if (kind == InputKind::kBase64 && length > 0 && data[length - 1] == '\r') --length;
        }
    }

    // Checked after the newline is gone: with limit 10, ten characters and "\n" pass.
    if (overflow || length > limit) return InputResult::kTooLong;
    data[length] = '\0';
    if (std::memchr(data, '\0', length) != nullptr) return InputResult::kHasNul;
    return InputResult::kOk;
}

}  // namespace quelt::tool
