// What quelt looks at in a Base64 text before the library sees it, so that a
// refusal of empty or foreign input says so instead of naming a cipher-text
// fault the input never reached.
#ifndef QUELT_TOOL_BASE64_TEXT_H
#define QUELT_TOOL_BASE64_TEXT_H

#include <cstddef>
#include <string>

namespace quelt::tool {

// Empty when text is one run of the standard Base64 alphabet with at most two
// '=' at its end; otherwise what is wrong, to follow "the input" or "the
// line": "is empty", "is not Base64 text: ..." with the refused character
// named ("a space", "a tab", "'!'", "byte 0xC3"), "holds N texts, one per
// line", "is wrapped: ...", or the padding missing from a text that is whole
// without it. Any other length is left to the library, whose refusal of a
// truncated text says so.
std::string Base64Problem(const char* text, std::size_t length);

// Drops the blanks and tabs that a paste brings after a Base64 text, as the
// newline after it is dropped: a NUL ends text after the rest. Returns its
// length. Blanks before it are refused as any foreign character is.
std::size_t DropTrailingBlanks(char* text, std::size_t length);

}  // namespace quelt::tool

#endif
