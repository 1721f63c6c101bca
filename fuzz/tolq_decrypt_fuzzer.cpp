// tolq's decryption on arbitrary cipher bytes, with vorn on an in-memory copy
// of the seed key store, so that the seed cipher texts open.
//
// Beyond memory errors (the plain buffer is a heap block of exactly 1000
// bytes): an accepted text has the exact length or one or two zero bytes
// more, and its plain text encrypts and decrypts back to itself. Random
// bytes come from a fixed stream, started again for each input
// (fixed_random.h).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fixed_random.h"
#include "fuzz_support.h"
#include "memory_files.h"
#include "tolq.h"
#include "vorn.h"

namespace {

using fuzzing::Fault;

constexpr std::uint32_t kPlainBytes = 1000;

void CheckRoundTrip(const unsigned char* plain, std::uint32_t plainLen) {
    const std::uint32_t cipherSize = plainLen + TOLQ_OVERHEAD;
    std::unique_ptr<unsigned char[]> cipher(new unsigned char[cipherSize]);
    std::uint32_t cipherLen = cipherSize;
    std::uint32_t status = TolqEncryptEx(TOLQ_MODE, TOLQ_ALGORITHM_AES256GCM, plain, plainLen, cipher.get(), &cipherLen);
    if (status != TOLQ_OK || cipherLen != cipherSize) Fault("re-encryption of %u bytes: 0x%X", plainLen, status);
    std::unique_ptr<unsigned char[]> again(new unsigned char[kPlainBytes]);
    std::uint32_t againLen = kPlainBytes;
    status = TolqDecryptEx(TOLQ_MODE, cipher.get(), cipherLen, again.get(), &againLen);
    if (status != TOLQ_OK || againLen != plainLen || std::memcmp(again.get(), plain, plainLen) != 0) {
        Fault("a fresh cipher text of %u bytes did not decrypt to its plain text: 0x%X", plainLen, status);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::ClearCustodyPolicy();
    fuzzing::UseFixedRandom();
    fuzzing::RegisterMemoryTable();
    const fuzzing::Bytes store = fuzzing::SeedStore();
    fuzzing::PutFile(fuzzing::kPrimaryPath, store);
    fuzzing::PutFile(fuzzing::kBackupPath, store);
    const KeyStoreFiles files = {fuzzing::kPrimaryPath, fuzzing::kBackupPath, nullptr};
    const std::uint32_t status = PlimInitializeEx(1, &files, nullptr, nullptr);
    if (status != VORN_OK) Fault("the seed key store was refused: 0x%X (%s)", status, fuzzing::kStaleSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) return -1;
    fuzzing::RestartFixedRandom();
    std::unique_ptr<unsigned char[]> plain(new unsigned char[kPlainBytes]);
    std::uint32_t plainLen = kPlainBytes;
    const std::uint32_t status = TolqDecryptEx(TOLQ_MODE, data, static_cast<std::uint32_t>(size), plain.get(), &plainLen);
    if (status == TOLQ_OK) {
        if (plainLen > kPlainBytes || size < plainLen + TOLQ_OVERHEAD || size > plainLen + TOLQ_OVERHEAD + 2) {
            Fault("accepted %zu cipher bytes for %u plain bytes", size, plainLen);
        }
        for (std::size_t i = plainLen + TOLQ_OVERHEAD; i < size; ++i) {
            if (data[i] != 0) Fault("accepted a non-zero byte after the cipher text");
        }
        CheckRoundTrip(plain.get(), plainLen);
    }
    if (fuzzing::UnlockedWrites() != 0) Fault("%d key-store writes without the store lock", fuzzing::UnlockedWrites());
    fuzzing::TrimLog();
    return 0;
}
