// The four exported functions and the encryption service behind them.
#include "interface/vornoper.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>

#include "callbacks/services.h"
#include "companions.h"
#include "interface/base64.h"
#include "interface/companion_lookup.h"
#include "log/debug_log.h"
#include "log/log_path.h"
#include "quelthavenvorn.h"

namespace quelt {
namespace {

constexpr std::int32_t kRefused = -1;

// Wipes the bytes of a buffer that were used when it goes out of scope: no
// more than that, since a block of 1000 bytes mostly holds a short text.
class Wiped {
public:
    Wiped(void* data, std::size_t size) : data_(data), size_(size) {}
    ~Wiped() { OPENSSL_cleanse(data_, size_); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    void Cover(std::size_t size) { size_ = size; }

private:
    void* data_;
    std::size_t size_;
};

}  // namespace

std::int32_t Encode(const unsigned char* text, std::uint32_t length, char* output) {
    unsigned char cipher[QUELT_BLOCK_SIZE];
    Wiped wipeCipher(cipher, 0);
    std::uint32_t cipherLen = 0;

    if (TolqGetCipherDataLenEx(length, &cipherLen) != 0) {
        QUELT_LOG("Encode", "Encode TolqGetCipherDataLenEx failed.");
        return kRefused;
    }
    // A cipher text of 1000 bytes would fit the buffer, but its Base64 text
    // would not decode back into one block: encryption stops at 999 bytes.
    if (cipherLen > QUELT_MAX_CIPHER_BYTES) {
        QUELT_LOG("Encode", "Encode refused, cipherLen=%u exceeds %d bytes", cipherLen, QUELT_MAX_CIPHER_BYTES);
        QUELT_LOG("Encode", "Encode ret:%d", kRefused);
        return kRefused;
    }
    const std::uint32_t granted = cipherLen;
    // Only the granted bytes are the encryption's to use.
    std::memset(cipher, 0, granted);
    wipeCipher.Cover(granted);

    auto ret = static_cast<std::int32_t>(
        TolqEncryptEx(QUELT_TOLQ_MODE, QUELT_TOLQ_ALGORITHM_AES256GCM, text, length, cipher, &cipherLen));
    if (ret != 0) {
        QUELT_LOG("Encode", "Encode failed.");
    } else if (cipherLen > granted) {
        QUELT_LOG("Encode", "Encode failed, cipherLen=%u exceeds the %u bytes granted", cipherLen, granted);
        ret = kRefused;
    } else {
        QUELT_LOG("Encode", "Encode passed, cipherLen=%d", static_cast<int>(cipherLen));
        if (output != nullptr) EncodeBase64(cipher, cipherLen, output);
    }
    QUELT_LOG("Encode", "Encode ret:%d", ret);
    return ret;
}

std::int32_t Decode(const char* text, std::size_t length, char* output) {
    // Beyond the limits the computed length would reach past the buffer.
    if (length > QUELT_MAX_DECODE_CHARS) {
        QUELT_LOG("Decode", "Decode,ret:%d", kRefused);
        return kRefused;
    }
    // The length comes from the text, not from the decoder: after one or two
    // '=' it covers one or two zero bytes beyond the cipher text, which the
    // data-protection library accepts.
    const auto cipherLen = static_cast<std::uint32_t>((length / 4) * 3);
    unsigned char decoded[QUELT_BLOCK_SIZE];
    // The bytes handed on must be zero where nothing was decoded; the
    // decoder writes no further than a partial last quadruple reaches.
    std::memset(decoded, 0, cipherLen);
    const std::size_t reach = (length + 3) / 4 * 3;
    Wiped wipeDecoded(decoded, reach < sizeof decoded ? reach : sizeof decoded);
    if (DecodeBase64(text, length, decoded, sizeof decoded) != DecodeResult::kDecoded) {
        QUELT_LOG("Decode", "Decode,ret:%d", kRefused);
        return kRefused;
    }

    unsigned char plain[QUELT_BLOCK_SIZE];
    std::memset(plain, 0, sizeof plain);
    Wiped wipePlain(plain, sizeof plain);
    std::uint32_t plainLen = QUELT_BLOCK_SIZE;

    const auto ret =
        static_cast<std::int32_t>(TolqDecryptEx(QUELT_TOLQ_MODE, decoded, cipherLen, plain, &plainLen));
    // The library says how much plain text it wrote only when it succeeded.
    if (ret == 0 && plainLen < QUELT_BLOCK_SIZE) wipePlain.Cover(plainLen);
    if (ret == 0) {
        if (output != nullptr) {
            std::memcpy(output, plain, sizeof plain);
        } else {
            errno = EINVAL;
        }
    }
    QUELT_LOG("Decode", "Decode,ret:%d", ret);
    return ret;
}

}  // namespace quelt

using quelt::SetLogFilePath;

extern "C" {

QUELTHAVENVORN_API int32_t QueltClientVornInit(const char* keyStorePath, const char* keyStoreBackPath,
                                               const char* logFilePath) {
    quelt::ReadStdoutChoice();
    const char* earlierLogPath = quelt::CurrentLogFilePath();
    SetLogFilePath(logFilePath);
    QUELT_LOG("QueltClientVornInit", "keyStorePath=%s, keyStoreBackPath=%s", quelt::Shown(keyStorePath),
              quelt::Shown(keyStoreBackPath));
    if (keyStorePath == nullptr || keyStoreBackPath == nullptr) {
        QUELT_LOG("QueltClientVornInit", "QueltClientVornInit refused: null key-store path");
        return quelt::kRefused;
    }

    CallbackTable table;
    quelt::BuildCallbackTable(&table);
    const std::uint32_t registered = PlimRegFuncEx(&table);
    if (registered != 0) {
        QUELT_LOG("QueltClientVornInit", "PlimRegFuncEx failed, ret=%u", registered);
        return static_cast<int32_t>(registered);
    }

    // vorn's services beyond the table, for a vorn that takes them; one without the call works with the table alone.
    if (quelt::RegServicesFunction regServices = quelt::FindRegServices(); regServices != nullptr) {
        VornServices services;
        quelt::BuildVornServices(&services);
        const std::uint32_t handed = regServices(&services);
        if (handed != 0) {
            QUELT_LOG("QueltClientVornInit", "PlimRegServicesEx failed, ret=%u", handed);
            return static_cast<int32_t>(handed);
        }
    }

    const KeyStoreFiles files = {keyStorePath, keyStoreBackPath, nullptr};
    const std::uint32_t initialised = PlimInitializeEx(QUELT_VORN_INIT_KIND_FILES, &files, nullptr, nullptr);
    if (initialised != 0) {
        // A key store is open already, under other paths: the refused call
        // leaves everything as it was, the log path included.
        if (initialised == quelt::kAlreadyInitialised) SetLogFilePath(earlierLogPath);
        QUELT_LOG("QueltClientVornInit", "PlimInitializeEx failed, ret=%u", initialised);
        return static_cast<int32_t>(initialised);
    }
    return 0;
}

QUELTHAVENVORN_API int32_t QueltClientVornRelease(void) {
    const std::uint32_t finalised = PlimFinalizeEx();
    if (finalised != 0) {
        QUELT_LOG("QueltClientVornRelease", "PlimFinalizeEx failed, ret=%u", finalised);
        return -1;
    }
    return 0;
}

QUELTHAVENVORN_API int32_t QueltClientVornEncrypt(const char* plainText, char* base64Out) {
    if (plainText == nullptr) {
        QUELT_LOG("QueltClientVornEncrypt", "QueltClientVornEncrypt refused: null plain text");
        return quelt::kRefused;
    }
    // A longer text could never come back in one plain block; measuring stops
    // there, so an unterminated or huge input is not read to its end.
    const std::size_t length = strnlen(plainText, QUELT_BLOCK_SIZE + 1);
    if (length > QUELT_BLOCK_SIZE) {
        QUELT_LOG("QueltClientVornEncrypt", "QueltClientVornEncrypt refused: plain text longer than %d bytes",
                  QUELT_BLOCK_SIZE);
        return quelt::kRefused;
    }
    unsigned char copy[QUELT_BLOCK_SIZE];
    quelt::Wiped wipeCopy(copy, length);
    std::memcpy(copy, plainText, length);
    return quelt::Encode(copy, static_cast<std::uint32_t>(length), base64Out);
}

QUELTHAVENVORN_API int32_t QueltClientVornDecrypt(const char* base64Text, char* plainOut) {
    if (base64Text == nullptr) {
        QUELT_LOG("QueltClientVornDecrypt", "QueltClientVornDecrypt refused: null Base64 text");
        return quelt::kRefused;
    }
    // One character past the limit is enough for Decode to refuse the text.
    const std::size_t length = strnlen(base64Text, QUELT_MAX_DECODE_CHARS + 1);
    char copy[QUELT_MAX_DECODE_CHARS + 1];
    std::memcpy(copy, base64Text, length);
    return quelt::Decode(copy, length, plainOut);
}

}  // extern "C"
