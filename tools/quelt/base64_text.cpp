#include "base64_text.h"

#include <cstdio>

namespace quelt::tool {
namespace {

bool InAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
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

}  // namespace

std::string Base64Problem(const char* text, std::size_t length) {
    if (length == 0) return "is empty";
    std::size_t padding = 0;
    while (padding < length && text[length - 1 - padding] == '=') ++padding;
    if (padding > 2 || padding == length) return "is not Base64 text: '=' only pads the end, at most twice";
    for (std::size_t i = 0; i < length - padding; ++i) {
        if (InAlphabet(text[i])) continue;
        if (text[i] == '=') return "is not Base64 text: '=' only pads the end, at most twice";
        return "is not Base64 text: character " + std::to_string(i + 1) + " (" +
               CharacterName(static_cast<unsigned char>(text[i])) + ") is none of A-Z, a-z, 0-9, + and /";
    }
    return "";
}

std::size_t DropTrailingBlanks(char* text, std::size_t length) {
    while (length > 0 && IsBlank(text[length - 1])) --length;
    text[length] = '\0';
    return length;
}

}  // namespace quelt::tool
