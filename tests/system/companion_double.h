// A stand-in for vorn and tolq: records every call and answers with programmed
// statuses and outputs. By default it "encrypts" reversibly (a marker byte,
// then the plain bytes with every bit flipped), so round trips work.
#ifndef QUELT_TESTS_COMPANION_DOUBLE_H
#define QUELT_TESTS_COMPANION_DOUBLE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "callback_table.h"

namespace quelt::test {

struct CompanionDouble {
    // programmed answers
    std::uint32_t regStatus = 0;
    std::uint32_t initStatus = 0;
    std::uint32_t finalStatus = 0;
    std::uint32_t lengthStatus = 0;
    std::uint32_t encryptStatus = 0;
    std::uint32_t decryptStatus = 0;
    std::optional<std::uint32_t> lengthAnswer;   // else plain length + 1
    std::optional<std::uint32_t> encryptedLength;  // else what the query answered

    // recorded
    std::vector<std::string> calls;
    CallbackTable table{};  // copy of the last registered table
    int initKind = 0;
    std::string keyStorePath, keyStoreBackPath;
    bool recordThirdFieldNull = false, reservedArgsNull = false;
    std::uint32_t mode = 0, algorithm = 0;
    std::uint32_t grantedCipherLen = 0;
    std::vector<unsigned char> decryptInput;  // the cipherLen bytes TolqDecryptEx was given
    std::uint32_t plainBufferSize = 0;
};

// The double the companion functions of this test program answer from.
CompanionDouble& Companions();
void ResetCompanions();

// How many calls of the named function were recorded.
int CallCount(const std::string& function);

}  // namespace quelt::test

#endif
