// Custody by DPAPI: CryptProtectData wraps the ring key under the user's own
// DPAPI key (user scope, never CRYPTPROTECT_LOCAL_MACHINE, which any account
// of the machine could unwrap). A copied store then opens only for this user,
// on this machine or wherever the user's profile roams.
//
// DPAPI is a custody of its own, as PKCS#11 is through p11-kit: it is not a
// platform service of the callback table, so it is called here directly.
#include <windows.h>
#include <dpapi.h>

#include <cstring>

#include "custody/custody.h"
#include "services.h"
#include "vorn.h"

namespace vorn {
namespace {

// The entropy binds a blob to this use: what another program protected for
// the same user never unwraps as a ring key, nor a ring key as its data.
constexpr unsigned char kPurpose[] = {'v', 'o', 'r', 'n', ' ', 'r', 'i', 'n', 'g', ' ', 'k', 'e', 'y'};
// Kept in the blob in the clear; it tells a person what the blob is.
constexpr wchar_t kDescription[] = L"vorn ring key";
// No prompt ever: the caller may be a service without a desktop.
constexpr DWORD kFlags = CRYPTPROTECT_UI_FORBIDDEN;

DATA_BLOB BlobOf(const unsigned char* bytes, std::size_t len) {
    return DATA_BLOB{static_cast<DWORD>(len), const_cast<BYTE*>(bytes)};
}

}  // namespace

std::uint32_t DpapiWrap(const unsigned char key[kRingKeyBytes], unsigned char* wrapped, std::size_t* wrappedLen) {
    DATA_BLOB plain = BlobOf(key, kRingKeyBytes);
    DATA_BLOB entropy = BlobOf(kPurpose, sizeof kPurpose);
    DATA_BLOB blob{};
    if (!CryptProtectData(&plain, kDescription, &entropy, nullptr, nullptr, kFlags, &blob)) {
        const DWORD error = GetLastError();
        VORN_LOG(kLogError, "DPAPI refused to wrap the ring key: CryptProtectData error %lu (0x%08lx)", error, error);
        return VORN_E_CUSTODY_REFUSED;
    }
    std::uint32_t status = VORN_OK;
    if (blob.cbData > *wrappedLen || blob.cbData > kMaxWrappedKey) {
        VORN_LOG(kLogError, "DPAPI's wrapped ring key takes %lu bytes, more than the %u that fit", blob.cbData,
                 static_cast<unsigned>(*wrappedLen < kMaxWrappedKey ? *wrappedLen : kMaxWrappedKey));
        status = VORN_E_BAD_ARGUMENT;
    } else {
        std::memcpy(wrapped, blob.pbData, blob.cbData);
        *wrappedLen = blob.cbData;
    }
    LocalFree(blob.pbData);
    return status;
}

std::uint32_t DpapiUnwrap(const unsigned char* wrapped, std::size_t wrappedLen, unsigned char key[kRingKeyBytes]) {
    if (wrappedLen == 0 || wrappedLen > kMaxWrappedKey) {
        VORN_LOG(kLogError, "DPAPI cannot unwrap a wrapped ring key of %u bytes", static_cast<unsigned>(wrappedLen));
        return VORN_E_CUSTODY_REFUSED;
    }
    DATA_BLOB blob = BlobOf(wrapped, wrappedLen);
    DATA_BLOB entropy = BlobOf(kPurpose, sizeof kPurpose);
    DATA_BLOB plain{};
    if (!CryptUnprotectData(&blob, nullptr, &entropy, nullptr, nullptr, kFlags, &plain)) {
        const DWORD error = GetLastError();
        VORN_LOG(kLogError,
                 "DPAPI refused to unwrap the ring key (another user or machine, or a changed store): "
                 "CryptUnprotectData error %lu (0x%08lx)",
                 error, error);
        return VORN_E_CUSTODY_REFUSED;
    }
    const bool isKey = plain.cbData == kRingKeyBytes;
    if (isKey) std::memcpy(key, plain.pbData, kRingKeyBytes);
    // DPAPI's copy lies in ordinary heap memory: wiped before it goes back.
    SecureZeroMemory(plain.pbData, plain.cbData);
    LocalFree(plain.pbData);
    if (!isKey) {
        VORN_LOG(kLogError, "DPAPI unwrapped %lu bytes, not a ring key of %u", plain.cbData,
                 static_cast<unsigned>(kRingKeyBytes));
        return VORN_E_CUSTODY_REFUSED;
    }
    return VORN_OK;
}

}  // namespace vorn
