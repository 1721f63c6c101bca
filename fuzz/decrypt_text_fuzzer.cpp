// Arbitrary text through the four exported functions, on real files: the key
// store is a copy of the seed store in a scratch folder, so that the seed
// Base64 texts open, set up once with QueltClientVornInit and released at exit.
//
// Each input, up to its first NUL, is decrypted; when short enough it is also
// encrypted, and then it must decrypt back to itself, padded with zero bytes
// to the 1000-byte block. Output buffers are heap blocks of exactly the
// documented size, so a write past them is caught. Random bytes come from a
// fixed stream, started again for each input (fixed_random.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixed_random.h"
#include "fuzz_support.h"
#include "quelthavenvorn.h"

namespace {

using fuzzing::Fault;

// The longest plain text that fits a 999-byte cipher text with tolq's 39 bytes of overhead.
constexpr std::size_t kLongestPlain = 960;

bool IsBase64Text(const char* text) {
    const std::size_t length = std::strlen(text);
    if (length == 0 || length % 4 != 0 || length > QUELT_MAX_BASE64_CHARS) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const bool padding = c == '=' && i + 2 >= length && (i + 1 == length || text[i + 1] == '=');
        if (!padding && std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c) == nullptr) {
            return false;
        }
    }
    return true;
}

void CheckRoundTrip(const char* text, std::size_t length) {
    std::unique_ptr<char[]> base64(new char[QUELT_BASE64_BUFFER_SIZE]);
    const std::int32_t encrypted = QueltClientVornEncrypt(text, base64.get());
    if (encrypted != 0) {
        if (length <= kLongestPlain) Fault("encryption of %zu bytes refused with %d", length, encrypted);
        return;
    }
    if (length > kLongestPlain) Fault("encryption of %zu bytes accepted", length);
    if (!IsBase64Text(base64.get())) Fault("encryption gave no single-line Base64 text");
    std::unique_ptr<char[]> plain(new char[QUELT_BLOCK_SIZE]);
    const std::int32_t decrypted = QueltClientVornDecrypt(base64.get(), plain.get());
    if (decrypted != 0) Fault("a fresh Base64 text did not decrypt: %d", decrypted);
    if (std::memcmp(plain.get(), text, length) != 0) Fault("decryption gave another text than was encrypted");
    for (std::size_t i = length; i < QUELT_BLOCK_SIZE; ++i) {
        if (plain[i] != 0) Fault("byte %zu after the plain text is not zero", i);
    }
}

void Release() { QueltClientVornRelease(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::ClearCustodyPolicy();
    fuzzing::UseFixedRandom();
    const std::string folder = fuzzing::ScratchFolder();
    const std::string primary = folder + "/keys.vks";
    const std::string backup = folder + "/keys.vks.bak";
    const std::string log = fuzzing::LogFilePath();
    const std::vector<unsigned char> store = fuzzing::SeedStore();
    if (!fuzzing::WriteFile(primary, store) || !fuzzing::WriteFile(backup, store)) Fault("cannot write %s", primary.c_str());
    const std::int32_t status = QueltClientVornInit(primary.c_str(), backup.c_str(), log.c_str());
    if (status != 0) Fault("the seed key store was refused: %d (%s)", status, fuzzing::kStaleSeeds);
    std::atexit(Release);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::RestartFixedRandom();
    // An exact copy with its NUL: a read past the terminator lands outside the block.
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    std::unique_ptr<char[]> plain(new char[QUELT_BLOCK_SIZE]);
    QueltClientVornDecrypt(text.get(), plain.get());
    const std::size_t length = std::strlen(text.get());
    if (length <= QUELT_BLOCK_SIZE) CheckRoundTrip(text.get(), length);
    fuzzing::TrimLog();
    return 0;
}
