// Reading the text or the Base64 text from standard input: a terminal line
// after a prompt, or everything that a pipe or file brings.
#ifndef QUELT_TOOL_TEXT_INPUT_H
#define QUELT_TOOL_TEXT_INPUT_H

#include <cstddef>

#include "quelthavenvorn.h"
#include "tolq.h"

namespace quelt::tool {

// The longest text that encrypts: its cipher text, tolq's header and tag
// around it, must stay within what a Base64 text may decode to.
constexpr std::size_t kMostPlainBytes = QUELT_MAX_CIPHER_BYTES - TOLQ_OVERHEAD;

// Base64 input is the longest: the longest text that decryption looks at and "\r\n".
constexpr std::size_t kMaxInputBytes = QUELT_MAX_DECODE_CHARS + 2;
static_assert(kMaxInputBytes >= QUELT_BLOCK_SIZE + 1, "a plain block and its newline fit");

// A fixed buffer that is wiped when it goes, since it may hold a secret.
struct InputText {
    InputText();
    ~InputText();
    InputText(const InputText&) = delete;
    InputText& operator=(const InputText&) = delete;

    char data[kMaxInputBytes + 1];
    std::size_t length;
};

enum class InputKind {
    kPlainText,   // secret: no echo on a terminal; one trailing "\n" is dropped
    kPlainBytes,  // secret, from a file: every byte is the text, a trailing "\n" too
    kBase64,      // echoed on a terminal; one trailing "\n" or "\r\n" is dropped
};

// kCancelled: the terminal's input ended at the prompt, before Enter.
// kMismatch: the text typed again at the terminal differs from the first.
enum class InputResult { kOk, kTooLong, kHasNul, kCancelled, kMismatch, kFailed };

// On a terminal, whether a text typed without echo is asked for a second
// time, as passwords are, so that a typing slip is caught before it is
// encrypted. Input from a pipe or a file is read once either way.
enum class Confirmation { kAskTwice, kAskOnce };

// Reads at most limit bytes of text (after a trailing newline is dropped,
// where kind drops one) into text, NUL-terminated. kHasNul: the text holds a NUL byte and would be
// cut short by the library, which takes NUL-terminated strings.
InputResult ReadInput(InputKind kind, std::size_t limit, InputText* text,
                      Confirmation confirmation = Confirmation::kAskOnce);

}  // namespace quelt::tool

#endif
