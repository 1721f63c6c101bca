// Custody by a key file kept elsewhere (another volume, a secrets mount): 32
// bytes that wrap the ring key with AES-256-GCM. The file is read through the
// file slots in the mode that refuses a file others may read or write.
#include <cerrno>
#include <cstring>

#include "custody.h"
#include "seal.h"
#include "services.h"
#include "vorn.h"

namespace vorn {
namespace {

constexpr std::int32_t kOpenSecret = 3;
constexpr std::size_t kWrappedBytes = kSealNonceBytes + kRingKeyBytes + kSealTagBytes;
// Binds a wrapped ring key to this use of the file's key.
constexpr unsigned char kPurpose[] = {'v', 'o', 'r', 'n', ' ', 'r', 'i', 'n', 'g', ' ', 'k', 'e', 'y'};

using FileKey = SecretKey<kSealKeyBytes>;

// What tells this key from another wherever its file lies: hosts name one
// key file by paths of their own, and a row says which key sealed it.
constexpr char kFingerprintLabel[] = "vorn custody key fingerprint";

std::uint32_t ReadKeyFile(const char* path, FileKey* key) {
    if (key->bytes == nullptr) return VORN_E_NO_MEMORY;
    const CallbackTable& io = Services();
    errno = 0;
    void* stream = io.openStream(path, kOpenSecret);
    if (stream == nullptr) {
        const int error = errno;
        if (error == ENOENT) {
            VORN_LOG(kLogError, "custody key file %s is missing", path);
            return VORN_E_CUSTODY_KEY;
        }
        if (error == ELOOP) {
            VORN_LOG(kLogError, "custody key file %s refused: it is a link, which is never followed", path);
            return VORN_E_CUSTODY_KEY_LINK;
        }
        if (error == EPERM) {
            VORN_LOG(kLogError, "custody key file %s refused: not a regular file of this user's alone", path);
            return VORN_E_CUSTODY_KEY_RIGHTS;
        }
        VORN_LOG(kLogError, "custody key file %s cannot be opened: %s", path, std::strerror(error));
        return VORN_E_CUSTODY_KEY;
    }
    // Exactly 32 bytes: one more means this is not a key file.
    unsigned char extra = 0;
    const bool whole = io.readStream(key->bytes, kSealKeyBytes, stream) == 1 &&
                       io.readStream(&extra, 1, stream) == 0;
    io.closeStream(stream);
    if (!whole) {
        VORN_LOG(kLogError, "custody key file %s refused: it does not hold exactly %u bytes", path,
                 static_cast<unsigned>(kSealKeyBytes));
        return VORN_E_CUSTODY_KEY_SIZE;
    }
    return VORN_OK;
}

std::uint32_t FingerprintOf(const FileKey& key, unsigned char (&out)[kCustodyFingerprintBytes]) {
    static_assert(kCustodyFingerprintBytes == kKeyNameBytes, "a key file's fingerprint is its key's name");
    return NameKey(kFingerprintLabel, key.bytes, out) ? VORN_OK : VORN_E_NO_MEMORY;
}

}  // namespace

std::uint32_t FileFingerprint(const char* path, unsigned char (&out)[kCustodyFingerprintBytes]) {
    FileKey fileKey;
    const std::uint32_t status = ReadKeyFile(path, &fileKey);
    return status == VORN_OK ? FingerprintOf(fileKey, out) : status;
}

std::uint32_t FileWrap(const char* path, const unsigned char key[kRingKeyBytes], unsigned char* wrapped,
                       std::size_t* wrappedLen, unsigned char (*fingerprint)[kCustodyFingerprintBytes]) {
    if (*wrappedLen < kWrappedBytes) return VORN_E_BAD_ARGUMENT;
    FileKey fileKey;
    std::uint32_t status = ReadKeyFile(path, &fileKey);
    // The fingerprint is that of the very key read for this wrap.
    if (status == VORN_OK && fingerprint != nullptr) status = FingerprintOf(fileKey, *fingerprint);
    if (status != VORN_OK) return status;
    if (Services().fillRandom(wrapped, kSealNonceBytes) != 1) return VORN_E_RANDOM;
    if (!Seal(fileKey.bytes, wrapped, kPurpose, sizeof kPurpose, key, kRingKeyBytes, wrapped + kSealNonceBytes,
              wrapped + kSealNonceBytes + kRingKeyBytes)) {
        return VORN_E_CUSTODY_REFUSED;
    }
    *wrappedLen = kWrappedBytes;
    return VORN_OK;
}

std::uint32_t FileUnwrap(const char* path, const unsigned char* wrapped, std::size_t wrappedLen,
                         unsigned char key[kRingKeyBytes]) {
    FileKey fileKey;
    const std::uint32_t status = ReadKeyFile(path, &fileKey);
    if (status != VORN_OK) return status;
    if (wrappedLen != kWrappedBytes ||
        !Open(fileKey.bytes, wrapped, kPurpose, sizeof kPurpose, wrapped + kSealNonceBytes, kRingKeyBytes,
              wrapped + kSealNonceBytes + kRingKeyBytes, key)) {
        VORN_LOG(kLogError, "custody key file %s does not open this key store: another key, or a changed store",
                 path);
        return VORN_E_CUSTODY_REFUSED;
    }
    return VORN_OK;
}

}  // namespace vorn
