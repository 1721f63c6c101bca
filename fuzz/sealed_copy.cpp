#include "sealed_copy.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace fuzzing {
namespace {

constexpr std::size_t kHeadBytes = 32;
constexpr std::size_t kChecksumBytes = SHA256_DIGEST_LENGTH;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kWrappedBytes = kNonceBytes + kKeyBytes + kTagBytes;
// Formats 4 to 6 keep a home text and a ring name after the custody text,
// format 6 the custody key's fingerprint before them.
constexpr std::uint16_t kHomeFormat = 4;
constexpr std::uint16_t kMergeFormat = 5;
constexpr std::uint16_t kIdentityFormat = 6;
constexpr std::size_t kFingerprintBytes = 16;
// What custody/file.cpp binds a wrapped ring key to.
constexpr unsigned char kPurpose[] = {'v', 'o', 'r', 'n', ' ', 'r', 'i', 'n', 'g', ' ', 'k', 'e', 'y'};

// Fixed, so that an input always gives the same file.
Bytes Pattern(unsigned char first, unsigned char step) {
    Bytes bytes(kKeyBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(first + step * i);
    return bytes;
}

const Bytes& RingKey() {
    static const Bytes key = Pattern(0x52, 7);
    return key;
}

std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void Put32(unsigned char* p, std::size_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Where a sealed copy's parts lie, by its clear header as store/format.h
// lays it out: head, custody kind, zero, custody text length and text, in
// format 6 the custody key's fingerprint, in format 4 to 6 the home text and
// ring name (each a length and text), wrapped key
// length and key, nonce, sealed length; then the ring (which starts where
// the associated data ends), its tag and the checksum.
struct Layout {
    std::size_t wrapped;
    std::size_t wrappedLen;
    std::size_t nonce;
    std::size_t ring;
    std::size_t ringLen;
};

// False when the copy is not sealed, or its header leaves no room for a tag.
bool FindLayout(const Bytes& b, Layout* at) {
    if (b.size() < kHeadBytes + 4 + kChecksumBytes || Get16(&b[6]) != 1) return false;
    const std::size_t body = b.size() - kChecksumBytes;
    std::size_t lengthAt = kHeadBytes + 4 + Get16(&b[kHeadBytes + 2]);
    const std::uint16_t version = Get16(&b[4]);
    if (version == kIdentityFormat) lengthAt += kFingerprintBytes;
    if (version == kHomeFormat || version == kMergeFormat || version == kIdentityFormat) {
        for (int text = 0; text < 2; ++text) {
            if (lengthAt + 2 > body) return false;
            lengthAt += 2 + Get16(&b[lengthAt]);
        }
    }
    if (lengthAt + 2 > body) return false;
    at->wrappedLen = Get16(&b[lengthAt]);
    at->wrapped = lengthAt + 2;
    at->nonce = at->wrapped + at->wrappedLen;
    at->ring = at->nonce + kNonceBytes + 4;
    if (at->ring + kTagBytes > body) return false;
    at->ringLen = body - at->ring - kTagBytes;
    return true;
}

// AES-256-GCM of len bytes in place, the tag after them.
bool SealInPlace(const unsigned char* key, const unsigned char* nonce, const unsigned char* aad, std::size_t aadLen,
                 unsigned char* bytes, std::size_t len, unsigned char* tag) {
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                             EVP_CIPHER_CTX_free);
    int n = 0;
    return ctx != nullptr && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
           EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad, static_cast<int>(aadLen)) == 1 &&
           (len == 0 || EVP_EncryptUpdate(ctx.get(), bytes, &n, bytes, static_cast<int>(len)) == 1) &&
           EVP_EncryptFinal_ex(ctx.get(), bytes + len, &n) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) == 1;
}

}  // namespace

Bytes KeyFileBytes() { return Pattern(0xA5, 13); }

Bytes OtherKeyFileBytes() {
    Bytes bytes = KeyFileBytes();
    bytes[0] ^= 1;
    return bytes;
}

void FixChecksum(Bytes* copy) {
    if (copy->size() < kChecksumBytes) return;
    const std::size_t body = copy->size() - kChecksumBytes;
    SHA256(copy->data(), body, copy->data() + body);
}

bool Reseal(Bytes* copy) {
    Bytes& b = *copy;
    Layout at;
    bool sealed = FindLayout(b, &at);
    if (sealed) {
        Put32(&b[at.nonce + kNonceBytes], at.ringLen);
        if (at.wrappedLen == kWrappedBytes) {
            // The wrap's nonce is the first 12 bytes of the input's own wrapped key.
            const Bytes fileKey = KeyFileBytes();
            Bytes wrapped = RingKey();
            sealed = SealInPlace(fileKey.data(), &b[at.wrapped], kPurpose, sizeof kPurpose, wrapped.data(),
                                 wrapped.size(), &b[at.wrapped + kNonceBytes + kKeyBytes]);
            std::copy(wrapped.begin(), wrapped.end(), b.begin() + static_cast<std::ptrdiff_t>(at.wrapped + kNonceBytes));
        }
        sealed = sealed && SealInPlace(RingKey().data(), &b[at.nonce], b.data(), at.ring, &b[at.ring], at.ringLen,
                                       &b[at.ring + at.ringLen]);
    }
    FixChecksum(copy);
    return sealed;
}

}  // namespace fuzzing
