// Initialisation and release against the companion double.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "environment.h"
#include "interface/vornoper.h"
#include "system_fixture.h"

namespace quelt::test {
namespace {

using ::testing::ElementsAre;

constexpr const char* kSource = "interface/vornoper.cpp";

using Lifecycle = SystemTest;

TEST_F(Lifecycle, SuccessfulInitLogsOnlyThePathsAndHandsThemOn) {
    const std::string out = StdoutOf([&] { EXPECT_EQ(QueltClientVornInit("a.store", "b.store", logPath_.c_str()), 0); });
    const auto paths = LogLine(kSource, "QueltClientVornInit", "keyStorePath=a.store, keyStoreBackPath=b.store");
    EXPECT_THAT(LogFileLines(), ElementsAre(paths));
    EXPECT_THAT(SplitLines(out), ElementsAre(paths));
    EXPECT_THAT(Companions().calls, ElementsAre("PlimRegFuncEx", "PlimInitializeEx"));
    EXPECT_EQ(Companions().initKind, 1);
    EXPECT_EQ(Companions().keyStorePath, "a.store");
    EXPECT_EQ(Companions().keyStoreBackPath, "b.store");
    EXPECT_TRUE(Companions().recordThirdFieldNull);
    EXPECT_TRUE(Companions().reservedArgsNull);
}

// The table's layout is shared with every key-management library: the 29
// service slots filled and the 12 tail slots null, whatever vorn needs beyond
// them. The double has no PlimRegServicesEx, and initialisation goes on
// without it, as with any key-management library that takes the table alone.
TEST_F(Lifecycle, TheTableHandedOverHasItsServiceSlotsFilledAndItsTailNull) {
    ASSERT_EQ(QueltClientVornInit("a.store", "b.store", logPath_.c_str()), 0);
    EXPECT_THAT(Companions().calls, ElementsAre("PlimRegFuncEx", "PlimInitializeEx"));
    void* slots[sizeof(CallbackTable) / sizeof(void*)];
    static_assert(sizeof slots == sizeof(CallbackTable), "the table is slots alone");
    std::memcpy(slots, &Companions().table, sizeof slots);
    ASSERT_EQ(std::size(slots), 41u);
    for (std::size_t i = 0; i < std::size(slots); ++i) {
        if (i < QUELT_CALLBACK_SERVICE_SLOTS) {
            EXPECT_NE(slots[i], nullptr) << "service slot " << i;
        } else {
            EXPECT_EQ(slots[i], nullptr) << "tail slot " << i;
        }
    }
    EXPECT_EQ(QUELT_CALLBACK_SERVICE_SLOTS, 29);
    EXPECT_EQ(QUELT_CALLBACK_TAIL_SLOTS, 12);
}

TEST_F(Lifecycle, RefusedRegistrationIsReturnedAndStopsInitialisation) {
    Companions().regStatus = 4101;
    EXPECT_EQ(QueltClientVornInit("a", "b", logPath_.c_str()), 4101);
    EXPECT_THAT(Companions().calls, ElementsAre("PlimRegFuncEx"));
    EXPECT_THAT(LogFileLines(), ElementsAre(LogLine(kSource, "QueltClientVornInit", "keyStorePath=a, keyStoreBackPath=b"),
                                            LogLine(kSource, "QueltClientVornInit", "PlimRegFuncEx failed, ret=4101")));
}

TEST_F(Lifecycle, RefusedInitialisationIsReturnedUnchanged) {
    Companions().initStatus = 0x80000001u;  // logged unsigned, returned as the same 32 bits
    EXPECT_EQ(QueltClientVornInit("a", "b", logPath_.c_str()), static_cast<int32_t>(0x80000001u));
    EXPECT_THAT(LogFileLines(), ElementsAre(LogLine(kSource, "QueltClientVornInit", "keyStorePath=a, keyStoreBackPath=b"),
                                            LogLine(kSource, "QueltClientVornInit", "PlimInitializeEx failed, ret=2147483649")));
}

TEST_F(Lifecycle, NullKeyStorePathIsRefusedBeforeRegistration) {
    EXPECT_EQ(QueltClientVornInit(nullptr, "b", logPath_.c_str()), -1);
    EXPECT_EQ(QueltClientVornInit("a", nullptr, logPath_.c_str()), -1);
    EXPECT_TRUE(Companions().calls.empty());
    EXPECT_THAT(LogFileLines(),
                ElementsAre(LogLine(kSource, "QueltClientVornInit", "keyStorePath=(null), keyStoreBackPath=b"),
                            LogLine(kSource, "QueltClientVornInit", "QueltClientVornInit refused: null key-store path"),
                            LogLine(kSource, "QueltClientVornInit", "keyStorePath=a, keyStoreBackPath=(null)"),
                            LogLine(kSource, "QueltClientVornInit", "QueltClientVornInit refused: null key-store path")));
}

TEST_F(Lifecycle, ReleaseReturnsZeroSilentlyOrMinusOneWithTheStatus) {
    EXPECT_EQ(QueltClientVornRelease(), 0);
    EXPECT_TRUE(LogFileLines().empty());
    for (const std::uint32_t status : {1u, 4103u, 0xFFFFFFFFu}) {
        ClearLog();
        Companions().finalStatus = status;
        EXPECT_EQ(QueltClientVornRelease(), -1);
        EXPECT_THAT(LogFileLines(), ElementsAre(LogLine(kSource, "QueltClientVornRelease",
                                                        "PlimFinalizeEx failed, ret=" + std::to_string(status))));
    }
    EXPECT_EQ(CallCount("PlimFinalizeEx"), 4);
}

// A second initialisation that vorn refuses, since a store is open under
// other paths, leaves the log where the first one put it.
TEST_F(Lifecycle, RefusedSecondInitialisationKeepsTheEarlierLogPath) {
    const std::string other = (dir_ / "other.log").string();
    Companions().initStatus = kAlreadyInitialised;
    EXPECT_EQ(QueltClientVornInit("c", "d", other.c_str()), static_cast<int32_t>(kAlreadyInitialised));
    EXPECT_THAT(LogFileLines(), ElementsAre(LogLine(kSource, "QueltClientVornInit",
                                                    "PlimInitializeEx failed, ret=" + std::to_string(kAlreadyInitialised))));
    ClearLog();
    EXPECT_EQ(QueltClientVornEncrypt(nullptr, nullptr), -1);
    EXPECT_EQ(LogFileLines().size(), 1u) << "later lines still go to the first log";
    EXPECT_THAT(SplitLines(ReadFile(other)),
                ElementsAre(LogLine(kSource, "QueltClientVornInit", "keyStorePath=c, keyStoreBackPath=d")))
        << "only the attempt itself, logged before vorn answered";

    // Any other refusal is an initialisation of its own: its log path holds.
    Companions().initStatus = 0x100A;
    EXPECT_EQ(QueltClientVornInit("c", "d", other.c_str()), 0x100A);
    ClearLog();
    EXPECT_EQ(QueltClientVornEncrypt(nullptr, nullptr), -1);
    EXPECT_TRUE(LogFileLines().empty());
}

// QUELT_LOG_STDOUT=0, set before initialisation, keeps every line off
// standard output and in the log file; unset, lines go to both again.
TEST_F(Lifecycle, StandardOutputCanBeKeptFreeOfLogLines) {
    struct Case {
        const char* value;
        bool toStdout;
    };
    for (const Case& c : {Case{"0", false}, Case{"1", true}, Case{"", true}, Case{nullptr, true}}) {
        testsupport::SetVariable("QUELT_LOG_STDOUT", c.value);
        ClearLog();
        const std::string out = StdoutOf([&] {
            EXPECT_EQ(QueltClientVornInit("a", "b", logPath_.c_str()), 0);
            EXPECT_EQ(QueltClientVornEncrypt(nullptr, nullptr), -1);
        });
        const std::string shown = c.value == nullptr ? "unset" : c.value;
        EXPECT_EQ(LogFileLines().size(), 2u) << shown;
        EXPECT_EQ(SplitLines(out).size(), c.toStdout ? 2u : 0u) << shown;
    }
}

TEST_F(Lifecycle, EveryInitialisationRegistersAFreshTable) {
    ASSERT_EQ(QueltClientVornInit("a", "b", logPath_.c_str()), 0);
    ASSERT_EQ(QueltClientVornInit("a", "b", logPath_.c_str()), 0);
    EXPECT_EQ(CallCount("PlimRegFuncEx"), 2);
    EXPECT_EQ(CallCount("PlimInitializeEx"), 2);
}

TEST_F(Lifecycle, RegisteredTableHasTheServiceSlotsAndANullTail) {
    const auto* slots = reinterpret_cast<void* const*>(&table_);
    constexpr int kSlots = static_cast<int>(sizeof(CallbackTable) / sizeof(void*));
    ASSERT_EQ(kSlots, QUELT_CALLBACK_SERVICE_SLOTS + QUELT_CALLBACK_TAIL_SLOTS);
    for (int i = 0; i < kSlots; ++i) {
        if (i < QUELT_CALLBACK_SERVICE_SLOTS) {
            EXPECT_NE(slots[i], nullptr) << "slot " << i;
        } else {
            EXPECT_EQ(slots[i], nullptr) << "slot " << i;
        }
    }
    EXPECT_EQ(table_.idleHookA, table_.idleHookB);
    table_.idleHookA();  // does nothing, returns
}

// vorn only asks compareBlocks whether two ranges are equal; the order it
// promises beyond that is checked here. A compare of signed bytes would put
// 0xFF before 0x01. (allocBlock and freeBlock are plain malloc and free,
// used by every vorn test and counted in pairs there.)
TEST_F(Lifecycle, CompareBlocksOrdersAsUnsignedBytesWithinTheCount) {
    const unsigned char low[] = {1, 2, 0x01};
    const unsigned char high[] = {1, 2, 0xFF};
    EXPECT_EQ(table_.compareBlocks(low, low, 3), 0);
    EXPECT_LT(table_.compareBlocks(low, high, 3), 0);
    EXPECT_GT(table_.compareBlocks(high, low, 3), 0);
    EXPECT_EQ(table_.compareBlocks(low, high, 2), 0);
}

}  // namespace
}  // namespace quelt::test
