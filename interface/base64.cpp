#include "interface/base64.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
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

long EncodeBase64(const unsigned char* data, std::size_t length, char* output) {
    BIO* filter = NewBase64Filter();
    if (filter == nullptr) return -1;
    BIO* sink = makers.make(BIO_s_mem());
    if (sink == nullptr) {
        BIO_free(filter);
        return -1;
    }
    BIO* chain = BIO_push(filter, sink);
    long written = -1;
    BUF_MEM* memory = nullptr;
    if (length <= static_cast<std::size_t>(INT_MAX) &&
        (length == 0 || BIO_write(chain, data, static_cast<int>(length)) == static_cast<int>(length)) &&
        BIO_flush(chain) == 1) {
        BIO_get_mem_ptr(chain, &memory);
    }
    if (memory != nullptr) {
        std::memcpy(output, memory->data, memory->length);
        output[memory->length] = '\0';
        written = static_cast<long>(memory->length);
    }
    BIO_free_all(chain);
    return written;
}

DecodeResult DecodeBase64(const char* text, std::size_t length, unsigned char* buffer, std::size_t capacity) {
    if (length > static_cast<std::size_t>(INT_MAX) || capacity > static_cast<std::size_t>(INT_MAX)) {
        return DecodeResult::kTooLong;
    }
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
