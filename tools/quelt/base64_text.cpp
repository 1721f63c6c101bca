#include "base64_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "quelthavenvorn.h"
#include "tolq.h"

namespace quelt::tool {
namespace {

bool InAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

unsigned SextetOf(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 26;
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0') + 52;
    return c == '+' ? 62 : 63;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string CharacterName(unsigned char c) {
    if (c == ' ') return "a space";
    if (c == '\t') return "a tab";
    if (c > ' ' && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    char text[16];
    std::snprintf(text, sizeof text, "byte 0x%02X", c);
    return text;
}

// The plain length sits after version, mode, algorithm and key id (tolq.h).
constexpr std::size_t kPlainLengthAt = 7;
// Base64 characters that hold the header up to the plain length's last byte.
constexpr std::size_t kHeaderChars = 16;

// How many bytes the cipher text holds whose Base64 text starts as text
// does, by the plain length in its header; 0 when the start is too short or
// no header of a text quelt could have made. The header holds no secret.
std::size_t CipherLength(const char* text, std::size_t length) {
    if (length < kHeaderChars) return 0;
    unsigned char bytes[kHeaderChars / 4 * 3];
    for (std::size_t group = 0; group < kHeaderChars / 4; ++group) {
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[group * 4 + i];
            if (!InAlphabet(c)) return 0;
            bits = bits << 6 | SextetOf(c);
        }
        bytes[group * 3] = static_cast<unsigned char>(bits >> 16);
        bytes[group * 3 + 1] = static_cast<unsigned char>(bits >> 8);
        bytes[group * 3 + 2] = static_cast<unsigned char>(bits);
    }
    std::uint32_t plain = 0;
    for (std::size_t i = 4; i-- > 0;) plain = plain << 8 | bytes[kPlainLengthAt + i];
    if (plain > QUELT_MAX_CIPHER_BYTES - TOLQ_OVERHEAD) return 0;
    return plain + TOLQ_OVERHEAD;
}

// The length of the whole Base64 text that text starts; 0 when unknown.
std::size_t WholeLength(const char* text, std::size_t length) {
    return (CipherLength(text, length) + 2) / 3 * 4;
}

// Whether text is one whole Base64 text: the alphabet, its padding, and the
// length its header gives.
bool IsWholeText(const char* text, std::size_t length) {
    std::size_t padding = 0;
    while (padding < 2 && padding < length && text[length - 1 - padding] == '=') ++padding;
    for (std::size_t i = 0; i < length - padding; ++i)
        if (!InAlphabet(text[i])) return false;
    return length > 0 && WholeLength(text, length) == length;
}

// The lines of a text with newlines in it, each without its "\n" or "\r\n".
std::vector<std::string> LinesOf(const char* text, std::size_t length) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] != '\n') {
            lines.back() += text[i];
            continue;
        }
        if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
        lines.emplace_back();
    }
    return lines;
}

// A text with newlines in it: several texts one per line, or one text
// wrapped; empty when it is neither.
std::string LinesProblem(const char* text, std::size_t length) {
    const std::vector<std::string> lines = LinesOf(text, length);
    bool eachWhole = true;
    std::string joined;
    for (const std::string& line : lines) {
        eachWhole = eachWhole && IsWholeText(line.data(), line.size());
        joined += line;
    }
    const std::string count = std::to_string(lines.size());
    if (eachWhole)
        return "holds " + count + " texts, one per line: decrypt takes one text; reencrypt takes one text per line";
    if (IsWholeText(joined.data(), joined.size()))
        return "is wrapped: one text over " + count + " lines; join them into one line";
    return "";
}

}  // namespace

std::string Base64Problem(const char* text, std::size_t length) {
    if (length == 0) return "is empty";
    if (std::memchr(text, '\n', length) != nullptr)
        if (std::string lines = LinesProblem(text, length); !lines.empty()) return lines;
    std::size_t padding = 0;
    while (padding < length && text[length - 1 - padding] == '=') ++padding;
    if (padding > 2 || padding == length) return "is not Base64 text: '=' only pads the end, at most twice";
    for (std::size_t i = 0; i < length - padding; ++i) {
        if (InAlphabet(text[i])) continue;
        if (text[i] == '=') return "is not Base64 text: '=' only pads the end, at most twice";
        return "is not Base64 text: character " + std::to_string(i + 1) + " (" +
               CharacterName(static_cast<unsigned char>(text[i])) + ") is none of A-Z, a-z, 0-9, + and /";
    }
    // A text whose '=' were lost (a copy that trims them, a URL) is whole but for them.
    const std::size_t cipher = CipherLength(text, length);
    const std::size_t pads = cipher % 3 == 0 ? 0 : 3 - cipher % 3;
    if (cipher > 0 && padding < pads && length + (pads - padding) == WholeLength(text, length))
        return "is not Base64 text: its padding is missing: " +
               (padding > 0 ? std::string("one more '='") : "'" + std::string(pads, '=') + "'") +
               " belongs at its end";
    return "";
}

std::size_t DropTrailingBlanks(char* text, std::size_t length) {
    while (length > 0 && IsBlank(text[length - 1])) --length;
    text[length] = '\0';
    return length;
}

}  // namespace quelt::tool
