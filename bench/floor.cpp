/*
 * Measures the least work a logged encrypt and decrypt round trip can cost, by calling OpenSSL's
 * EVP functions and the file system directly. An AEAD object holds one random key and two reusable
 * contexts, one for sealing and one for opening, so it must report ok() before use. The round trip
 * passes it to the shared template in the header, which seals, encodes, decodes and opens, calling
 * back after each stage. That callback formats a line and writes it before the next stage starts,
 * so logging falls inside the time measured.
 */
#include "floor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace bench {

// ok_ gathers every step with &&, so a null context or a failed RAND_bytes stops before the inits
// below.
RawAead::RawAead(Keying keying)
    : cipher_(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)),
      seal_(EVP_CIPHER_CTX_new()),
      open_(EVP_CIPHER_CTX_new()),
      key_{},
      keying_(keying),
      ok_(false) {
    // The cipher is named once; later inits give only the nonce, and the key unless it is kept.
    ok_ = cipher_ != nullptr && seal_ != nullptr && open_ != nullptr && RAND_bytes(key_, sizeof key_) == 1;
    // With Once the key schedule is built here; the other modes pass null now and give key_ in
    // each Seal and Open.
    const unsigned char* kept = keying_ == Keying::Once ? key_ : nullptr;
    ok_ = ok_ && EVP_EncryptInit_ex2(seal_, cipher_, kept, nullptr, nullptr) == 1 &&
          EVP_DecryptInit_ex2(open_, cipher_, kept, nullptr, nullptr) == 1;
}

RawAead::~RawAead() {
    // These frees accept null, so an object whose constructor failed partway is released the same
    // way.
    EVP_CIPHER_CTX_free(seal_);
    EVP_CIPHER_CTX_free(open_);
    EVP_CIPHER_free(cipher_);
}

bool RawAead::Seal(const unsigned char* plain, std::size_t length, unsigned char* out) {
    // Header layout: byte 0 is 1, bytes 7 to 10 hold the length, bytes 11 to 22 the nonce. A
    // 100-byte text puts its cipher bytes at 23 to 122 and its tag at 123 to 138, 139 bytes in
    // all.
    unsigned char* nonce = out + 11;
    std::memset(out, 0, 11);
    out[0] = 1;
    std::memcpy(out + 7, &length, 4);
    if (RAND_bytes(nonce, 12) != 1) return false;
    unsigned char* body = out + kHeaderBytes;
    int n = 0;
    static const unsigned char kNoKey[32] = {};
    // A null key makes the init change only the nonce and keep the schedule already in the
    // context.
    const unsigned char* key = keying_ == Keying::Once ? nullptr : key_;
    const bool wipe = keying_ == Keying::EachCallThenZeros;
    // The null output marks the header as associated data, so it must be complete, nonce included,
    // by now. The tag exists only after the final call, and the key is replaced only once the tag
    // is read.
    return EVP_EncryptInit_ex2(seal_, nullptr, key, nonce, nullptr) == 1 &&
           EVP_EncryptUpdate(seal_, nullptr, &n, out, static_cast<int>(kHeaderBytes)) == 1 &&
           EVP_EncryptUpdate(seal_, body, &n, plain, static_cast<int>(length)) == 1 &&
           EVP_EncryptFinal_ex(seal_, body + length, &n) == 1 &&
           EVP_CIPHER_CTX_ctrl(seal_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), body + length) == 1 &&
           (!wipe || EVP_EncryptInit_ex2(seal_, nullptr, kNoKey, nullptr, nullptr) == 1);
}

// length is that of the plain text, not of the sealed input. plain is filled before the tag is
// checked, so its contents must not be used when this returns false.
bool RawAead::Open(const unsigned char* sealed, std::size_t length, unsigned char* plain) {
    const unsigned char* body = sealed + kHeaderBytes;
    int n = 0;
    static const unsigned char kNoKey[32] = {};
    const unsigned char* key = keying_ == Keying::Once ? nullptr : key_;
    const bool wipe = keying_ == Keying::EachCallThenZeros;
    return EVP_DecryptInit_ex2(open_, nullptr, key, sealed + 11, nullptr) == 1 &&
           EVP_DecryptUpdate(open_, nullptr, &n, sealed, static_cast<int>(kHeaderBytes)) == 1 &&
           EVP_DecryptUpdate(open_, plain, &n, body, static_cast<int>(length)) == 1 &&
           EVP_CIPHER_CTX_ctrl(open_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                               const_cast<unsigned char*>(body + length)) == 1 &&
           EVP_DecryptFinal_ex(open_, plain + length, &n) == 1 &&
           (!wipe || EVP_DecryptInit_ex2(open_, nullptr, kNoKey, nullptr, nullptr) == 1);
}

// EVP_EncodeBlock also writes a terminating NUL that the result leaves out: 139 bytes give 188
// characters and need room for 189.
std::size_t Base64Encode(const unsigned char* data, std::size_t length, char* text) {
    return static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text), data, static_cast<int>(length)));
}

// EVP_DecodeBlock counts padding as zero bytes, so 188 characters ending in "==" give 141, less 2
// is 139. data needs room for all 141.
long Base64Decode(const char* text, std::size_t length, unsigned char* data) {
    const int n = EVP_DecodeBlock(data, reinterpret_cast<const unsigned char*>(text), static_cast<int>(length));
    if (n < 0) return -1;
    long padding = 0;
    if (length >= 1 && text[length - 1] == '=') ++padding;
    if (length >= 2 && text[length - 2] == '=') ++padding;
    return n - padding;
}

void FloorWriteLine(const std::string& logPath, const char* line, FloorFile file) {
    std::printf("%s", line);
    std::fflush(stdout);
    if (file == FloorFile::kStream) {
        std::FILE* stream = std::fopen(logPath.c_str(), "a");
        if (stream == nullptr) return;
        std::fputs(line, stream);
        std::fclose(stream);
        return;
    }
    // O_NONBLOCK keeps the open from hanging on a FIFO without a reader, and O_NOFOLLOW refuses a
    // symbolic link as the last path component.
    const int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return;
    struct stat info;
    // fstat looks at the descriptor already open, so the file checked is the one written even if
    // the path is renamed meanwhile.
    if (file == FloorFile::kChecked &&
        (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1)) {
        ::close(fd);
        return;
    }
    if (::write(fd, line, std::strlen(line)) < 0) {
        // Nothing to do: the floor, like the log, goes on without its file copy.
    }
    ::close(fd);
}

// Prefix and message in one format, so that each line is formatted in one pass.
#define FLOOR_LINE(path, file, function, message, value)                                                          \
    do {                                                                                                     \
        char line[1024];                                                                                     \
        std::snprintf(line, sizeof line, "[%s] line:%d func:[%s] " message "\n", __FILE__, __LINE__, function, \
                      value);                                                                                \
        FloorWriteLine(path, line, file);                                                                          \
    } while (false)

// length may be at most 960: that seals to 999 bytes, which fit the template's 1000-byte buffers.
// A failed seal logs nothing, while a failed decode or open still logs its line, with value 1.
bool FloorRoundTrip(RawAead& aead, const std::string& logPath, const unsigned char* text, std::size_t length,
                    FloorFile file) {
    return SealedRoundTrip(aead, text, length, [&](RoundTripStep step, int value) {
        switch (step) {
            case RoundTripStep::kSealed:
                FLOOR_LINE(logPath, file, "Encode", "Encode passed, cipherLen=%d", value);
                break;
            case RoundTripStep::kEncoded:
                FLOOR_LINE(logPath, file, "Encode", "Encode ret:%d", value);
                break;
            case RoundTripStep::kOpened:
                FLOOR_LINE(logPath, file, "Decode", "Decode,ret:%d", value);
                break;
        }
    });
}

}  // namespace bench
