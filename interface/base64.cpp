#include "interface/base64.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace quelt {
namespace {

BioMakers makers{BIO_new, BIO_new_mem_buf};

BIO* NewBase64Filter() {
    BIO* filter = makers.make(BIO_f_base64());
    if (filter != nullptr) BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    return filter;
}

}  // namespace

BioMakers OpenSslBioMakers() { return {BIO_new, BIO_new_mem_buf}; }

void SetBioMakers(const BioMakers& replacement) { makers = replacement; }

std::size_t EncodeBase64(const unsigned char* data, std::size_t length, char* output) {
    // The block encoder writes what the filter would (whole quadruples, '='
    // padding, no line break) and the NUL, in one pass and without a heap call.
    return static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(output), data, static_cast<int>(length)));
}

namespace {

// The filter reads its source in pieces of this many characters and decodes
// each on its own, taking '=' off only at a piece's end.
constexpr std::size_t kFilterPiece = 1024;

bool IsBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// Decodes a text of whole quadruples at once, as the filter would. False,
// with nothing decoded, for anything the filter might treat otherwise:
// characters outside the alphabet (its block decoder would trim blanks
// around a piece), '=' at the end of a piece but the last, or more bytes
// than the buffer holds; the filter decides those.
bool DecodeWhole(const char* text, std::size_t length, unsigned char* buffer, std::size_t capacity) {
    if (length % 4 != 0 || length / 4 * 3 > capacity) return false;
    if (length == 0) return true;
    // The block decoder refuses anything outside the alphabet, '=' included,
    // except what it trims at the two ends.
    if (!IsBase64Character(text[0]) || !IsBase64Character(text[length - 1])) return false;
    for (std::size_t end = kFilterPiece; end < length; end += kFilterPiece) {
        if (text[end - 1] == '=') return false;
    }
    const int decoded = EVP_DecodeBlock(buffer, reinterpret_cast<const unsigned char*>(text), static_cast<int>(length));
    if (decoded < 0) {
        // It may have written some quadruples before the bad one.
        OPENSSL_cleanse(buffer, length / 4 * 3);
        return false;
    }
    // The filter hands out the bytes before the padding only; the bytes it
    // does not hand out stay as they were, zero where the caller zeroed them.
    std::size_t padding = 0;
    if (text[length - 1] == '=') padding = text[length - 2] == '=' ? 2 : 1;
    std::memset(buffer + decoded - padding, 0, padding);
    return true;
}

}  // namespace

DecodeResult DecodeBase64(const char* text, std::size_t length, unsigned char* buffer, std::size_t capacity) {
    if (length > static_cast<std::size_t>(INT_MAX) || capacity > static_cast<std::size_t>(INT_MAX)) {
        return DecodeResult::kTooLong;
    }
    if (DecodeWhole(text, length, buffer, capacity)) return DecodeResult::kDecoded;
    BIO* filter = NewBase64Filter();
    if (filter == nullptr) return DecodeResult::kNoChain;
    BIO* source = makers.makeSource(text, static_cast<int>(length));
    if (source == nullptr) {
        BIO_free(filter);
        return DecodeResult::kNoChain;
    }
    BIO* chain = BIO_push(filter, source);
    // The filter may hand out its bytes in several reads; never more than capacity.
    std::size_t filled = 0;
    while (filled < capacity) {
        const int got = BIO_read(chain, buffer + filled, static_cast<int>(capacity - filled));
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    DecodeResult result = DecodeResult::kDecoded;
    if (filled == capacity) {
        unsigned char extra;
        if (BIO_read(chain, &extra, 1) > 0) result = DecodeResult::kTooLong;
    }
    BIO_free_all(chain);
    return result;
}

}  // namespace quelt
