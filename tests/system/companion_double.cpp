/*
 * Answers the companion entry points from one record shared by the whole process. Each call adds
 * its name to the list and returns the status that the test has programmed. The tolq functions
 * check that status before writing any output, while registration and initialisation record their
 * arguments even when they are told to fail. A test that needs a clean record has to call
 * ResetCompanions first, which drops programmed answers and recorded calls together.
 */
#include "companion_double.h"

#include <algorithm>
#include <cstring>

#include "companions.h"

namespace quelt::test {
namespace {

constexpr unsigned char kMarker = 0xC3;

CompanionDouble& State() {
    // Built on first use, so it is ready even for code that runs during static initialisation.
    static CompanionDouble state;
    return state;
}

}  // namespace

CompanionDouble& Companions() { return State(); }
// Assigns into the same object, so references from Companions stay valid.
void ResetCompanions() { State() = CompanionDouble{}; }

int CallCount(const std::string& function) {
    const auto& calls = State().calls;
    return static_cast<int>(std::count(calls.begin(), calls.end(), function));
}

}  // namespace quelt::test

using quelt::test::Companions;

extern "C" {

uint32_t PlimRegFuncEx(const CallbackTable* table) {
    auto& d = Companions();
    d.calls.push_back("PlimRegFuncEx");
    // A null table leaves the copy from an earlier registration in place.
    if (table != nullptr) d.table = *table;
    return d.regStatus;
}

uint32_t PlimInitializeEx(int32_t kind, const KeyStoreFiles* files, void* reservedA, void* reservedB) {
    auto& d = Companions();
    d.calls.push_back("PlimInitializeEx");
    d.initKind = kind;
    if (files != nullptr) {
        // A null path is recorded as an empty string, so the two look the same to a test.
        d.keyStorePath = files->keyStorePath != nullptr ? files->keyStorePath : "";
        d.keyStoreBackPath = files->keyStoreBackPath != nullptr ? files->keyStoreBackPath : "";
        d.recordThirdFieldNull = files->reserved == nullptr;
    }
    d.reservedArgsNull = reservedA == nullptr && reservedB == nullptr;
    return d.initStatus;
}

uint32_t PlimFinalizeEx(void) {
    auto& d = Companions();
    d.calls.push_back("PlimFinalizeEx");
    return d.finalStatus;
}

uint32_t TolqGetCipherDataLenEx(uint32_t plainLen, uint32_t* cipherLen) {
    auto& d = Companions();
    d.calls.push_back("TolqGetCipherDataLenEx");
    if (d.lengthStatus != 0) return d.lengthStatus;
    *cipherLen = d.lengthAnswer.value_or(plainLen + 1);
    return 0;
}

uint32_t TolqEncryptEx(uint32_t mode, uint32_t algorithm, const unsigned char* plain, uint32_t plainLen,
                       unsigned char* cipher, uint32_t* cipherLen) {
    auto& d = Companions();
    d.calls.push_back("TolqEncryptEx");
    d.mode = mode;
    d.algorithm = algorithm;
    d.grantedCipherLen = *cipherLen;
    if (d.encryptStatus != 0) return d.encryptStatus;
    const std::uint32_t length = d.encryptedLength.value_or(*cipherLen);
    // Where length goes beyond plainLen + 1, the bytes after the text stay 0xFF. Decryption flips
    // them, so they come back as zero bytes behind the text.
    std::memset(cipher, 0xFF, std::min(length, d.grantedCipherLen));
    if (length >= 1) cipher[0] = quelt::test::kMarker;
    // Index 0 holds the marker, so the text starts at 1. A programmed length that is too short
    // cuts the text.
    for (std::uint32_t i = 0; i < plainLen && i + 1 < length; ++i) cipher[i + 1] = static_cast<unsigned char>(~plain[i]);
    *cipherLen = length;
    return 0;
}

uint32_t TolqDecryptEx(uint32_t mode, const unsigned char* cipher, uint32_t cipherLen, unsigned char* plain,
                       uint32_t* plainLen) {
    auto& d = Companions();
    d.calls.push_back("TolqDecryptEx");
    d.mode = mode;
    d.decryptInput.assign(cipher, cipher + cipherLen);
    d.plainBufferSize = *plainLen;
    if (d.decryptStatus != 0) return d.decryptStatus;
    // Input without the marker gets a non-zero status, and plain and *plainLen are left as they
    // were.
    if (cipherLen == 0 || cipher[0] != quelt::test::kMarker) return 0xBADu;
    // Trailing zero bytes after the text are the Base64 padding's; the double's texts hold no 0xFF bytes.
    std::uint32_t length = cipherLen;
    while (length > 1 && cipher[length - 1] == 0) --length;
    // length is at least 1 here, so the subtraction cannot wrap. For the bytes C3 9E 00 00 the
    // loop leaves length 2, count is 1, and flipping 9E gives 61, the letter a.
    const std::uint32_t count = std::min(length - 1, *plainLen);
    for (std::uint32_t i = 0; i < count; ++i) plain[i] = static_cast<unsigned char>(~cipher[i + 1]);
    *plainLen = count;
    return 0;
}

}  // extern "C"
