#include "base64_text.h"

namespace quelt::tool {
namespace {

bool InAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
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
        return "is not Base64 text: character " + std::to_string(i + 1) +
               " is none of A-Z, a-z, 0-9, + and /";
    }
    return "";
}

}  // namespace quelt::tool
