// The text that quelt prints for a status: chosen by the code's range and,
// for quelthavenvorn's own -1, by the call that gave it.
#include <gtest/gtest.h>

#include <string>

#include "status_text.h"
#include "tolq.h"
#include "vorn.h"

namespace quelt::test {
namespace {

using tool::DescribeStatus;
using tool::StatusCall;

struct Described {
    const char* name;
    std::int32_t status;
    StatusCall call;
    std::string text;
};

void PrintTo(const Described& c, std::ostream* os) { *os << c.name; }

class StatusText : public ::testing::TestWithParam<Described> {};

TEST_P(StatusText, NamesTheCodeByItsRangeAndMinusOneByTheCall) {
    EXPECT_EQ(DescribeStatus(GetParam().status, GetParam().call), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, StatusText,
    ::testing::Values(
        // tolq passes vorn's codes through: read by range, not by which library was called.
        Described{"VornCodeFromEncryption", VORN_E_LOCK, StatusCall::kEncrypt,
                  std::string("status 0x100D: ") + PlimStatusText(VORN_E_LOCK)},
        Described{"TolqCodeFromDecryption", TOLQ_E_AUTH_FAILED, StatusCall::kDecrypt,
                  std::string("status 0x2007: ") + TolqStatusText(TOLQ_E_AUTH_FAILED)},
        Described{"VornCodeFromInit", VORN_E_STORE_DAMAGED, StatusCall::kInit,
                  std::string("status 0x100A: ") + PlimStatusText(VORN_E_STORE_DAMAGED)},
        Described{"VornRangeButNoVornCode", 0x10FF, StatusCall::kKeyRing,
                  std::string("status 0x10FF: ") + PlimStatusText(0x10FF)},
        Described{"NeitherLibrarysRange", 0x3001, StatusCall::kEncrypt, "status 0x3001: unknown status"},
        Described{"InitRefusedANullPath", -1, StatusCall::kInit,
                  "status -1: refused by quelthavenvorn (null key-store path)"},
        Described{"EncryptionBeyondLimits", -1, StatusCall::kEncrypt,
                  "status -1: refused by quelthavenvorn (the text is longer than 960 bytes, or the cipher length or "
                  "Base64 framing failed)"},
        Described{"DecryptionBeyondLimits", -1, StatusCall::kDecrypt,
                  "status -1: refused by quelthavenvorn (input beyond limits, or no Base64 decoder could be made)"},
        Described{"ReleaseRefused", -1, StatusCall::kRelease,
                  "status -1: refused by quelthavenvorn (vorn could not finalise; the log names its status)"},
        // vorn itself never answers -1: its 32 bits are shown as they are.
        Described{"KeyRingCallAllOnes", -1, StatusCall::kKeyRing, "status 0xFFFFFFFF: unknown status"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelt::test
