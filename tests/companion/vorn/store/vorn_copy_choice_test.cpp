// vorn's choice of copy on its own: from what the two reads found and the
// mode, what a load does. The end-to-end cases with real files are in
// vorn_store_test; here are the modes and flags those reach only in part.
#include <gtest/gtest.h>

#include "store/copy_choice.h"

namespace {

using vorn::CopyChoice;
using vorn::CopyFacts;
using vorn::CopyState;
using vorn::LoadMode;
using vorn::Refusal;
using vorn::Which;
using Step = CopyChoice::Step;

// The remaining bytes are zero, so the two ids differ in the first byte alone.
const unsigned char kRingA[vorn::kRingIdBytes] = {0xA};
const unsigned char kRingB[vorn::kRingIdBytes] = {0xB};

// The defaults give two valid copies the same ring and custody, so a row that names only
// generations is decided by those and by sameBytes.
CopyFacts Valid(std::uint64_t generation, const unsigned char* ring = kRingA, const char* custody = "") {
    return CopyFacts{CopyState::kValid, generation, ring, custody};
}
// The three states without a readable ring carry generation 0 and a null ring id, so the choice
// has to go by the state before it compares rings.
CopyFacts Absent() { return CopyFacts{CopyState::kAbsent, 0, nullptr, ""}; }
CopyFacts Damaged() { return CopyFacts{CopyState::kDamaged, 0, nullptr, ""}; }
CopyFacts Unreadable() { return CopyFacts{CopyState::kUnreadable, 0, nullptr, ""}; }

// One row of input and expected outcome. The last columns matter only for some steps; the others
// hold fillers that the test does not look at.
struct ChoiceCase {
    const char* name;
    CopyFacts primary;
    CopyFacts backup;
    bool sameBytes;
    LoadMode mode;
    // What the choice must say; for kTake, which copy and what else is done.
    Step step;
    std::uint32_t status;
    Refusal refusal;
    Which take;
    bool twoCustodies;
    const char* restoreWhy;  // null: no restoration
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class CopyChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(CopyChoiceTest, DecidesAsTheRecoveryRulesSay) {
    const ChoiceCase& c = GetParam();
    const CopyChoice choice = vorn::ChooseCopy(c.primary, c.backup, c.sameBytes, c.mode);
    // The step decides which of the other fields mean anything, so a wrong step ends the test
    // here.
    ASSERT_EQ(choice.step, c.step);
    // A refusal is judged by its status and reason alone; the row's copy and restoration columns
    // are not compared.
    if (c.step == Step::kRefuse) {
        EXPECT_EQ(choice.status, c.status);
        EXPECT_EQ(choice.refusal, c.refusal);
        return;
    }
    if (c.step == Step::kCreate) return;
    EXPECT_EQ(choice.take, c.take);
    EXPECT_EQ(choice.twoCustodies, c.twoCustodies);
    EXPECT_EQ(choice.restore, c.restoreWhy != nullptr);
    // When a restoration was expected but not chosen, the line above has already reported it, and
    // the reason is left unread.
    if (c.restoreWhy != nullptr && choice.restore) {
        EXPECT_STREQ(choice.restoreWhy, c.restoreWhy);
    }
}

// The rows below tell the modes apart. With neither file there, kCreate makes a ring, kInitRead
// refuses as read-only, and kRestore and kRead report the store missing. Only kCreate and kRestore
// put the other copy right.
constexpr auto kCreate = LoadMode::kCreateIfAbsent;
constexpr auto kRestore = LoadMode::kRestore;
constexpr auto kRead = LoadMode::kReadOnly;
constexpr auto kInitRead = LoadMode::kInitReadOnly;
constexpr std::uint32_t kOk = VORN_OK;

// The reason for a restoration describes the copy that was not taken: with generations 1 and 2 the
// backup is taken and the primary is the "older" one. Unless the bytes are the same, equal
// generations still lead to a restoration, from the primary.
const ChoiceCase kCases[] = {
    {"SameCopiesNeedNoRestore", Valid(2), Valid(2), true, kRestore, Step::kTake, kOk, Refusal::kNone,
     Which::kPrimary, false, nullptr},
    {"ATieOfGenerationsGoesToThePrimary", Valid(2), Valid(2), false, kRestore, Step::kTake, kOk, Refusal::kNone,
     Which::kPrimary, false, "different, same generation"},
    {"TheNewerBackupIsTaken", Valid(1), Valid(2), false, kCreate, Step::kTake, kOk, Refusal::kNone, Which::kBackup,
     false, "older"},
    {"ADamagedPrimaryIsRestored", Damaged(), Valid(3), false, kCreate, Step::kTake, kOk, Refusal::kNone,
     Which::kBackup, false, "damaged"},
    {"AMissingBackupIsRestored", Valid(3), Absent(), false, kRestore, Step::kTake, kOk, Refusal::kNone,
     Which::kPrimary, false, "missing"},
    // A process that may only read takes the good copy and writes nothing.
    {"ReadingRestoresNothing", Absent(), Valid(3), false, kRead, Step::kTake, kOk, Refusal::kNone, Which::kBackup,
     false, nullptr},
    {"ReadOnlyInitialisationRestoresNothing", Valid(1), Valid(2), false, kInitRead, Step::kTake, kOk,
     Refusal::kNone, Which::kBackup, false, nullptr},
    // Two custodies matter only between two valid copies.
    {"TwoValidCopiesInTwoCustodies", Valid(4, kRingA, "file:/k"), Valid(5, kRingA, ""), false, kRestore,
     Step::kTake, kOk, Refusal::kNone, Which::kBackup, true, "older"},
    {"ADamagedCopyHasNoCustodyToWeigh", Valid(4, kRingA, "file:/k"), Damaged(), false, kRestore, Step::kTake, kOk,
     Refusal::kNone, Which::kPrimary, false, "damaged"},
    // Only initialisation that may write makes a ring, and only when neither file is there.
    {"NeitherFileCreatesAtInitialisation", Absent(), Absent(), false, kCreate, Step::kCreate, kOk, Refusal::kNone,
     Which::kPrimary, false, nullptr},
    {"NeitherFileReadOnly", Absent(), Absent(), false, kInitRead, Step::kRefuse, VORN_E_READ_ONLY,
     Refusal::kNoStoreHere, Which::kPrimary, false, nullptr},
    {"NeitherFileAfterInitialisation", Absent(), Absent(), false, kRestore, Step::kRefuse, VORN_E_STORE_MISSING,
     Refusal::kStoreGone, Which::kPrimary, false, nullptr},
    {"NeitherFileWhileReading", Absent(), Absent(), false, kRead, Step::kRefuse, VORN_E_STORE_MISSING,
     Refusal::kStoreGone, Which::kPrimary, false, nullptr},
    {"AbsentBesideUnreadableIsNeverCreated", Absent(), Unreadable(), false, kCreate, Step::kRefuse,
     VORN_E_STORE_UNREADABLE, Refusal::kUnreadable, Which::kPrimary, false, nullptr},
    {"UnreadableBesideValidIsRefused", Unreadable(), Valid(9), false, kRestore, Step::kRefuse,
     VORN_E_STORE_UNREADABLE, Refusal::kUnreadable, Which::kPrimary, false, nullptr},
    {"DamagedBesideAbsentIsNeverCreated", Damaged(), Absent(), false, kCreate, Step::kRefuse, VORN_E_STORE_DAMAGED,
     Refusal::kNoValidCopy, Which::kPrimary, false, nullptr},
    {"TwoRingsWhateverTheirGenerations", Valid(1, kRingA), Valid(7, kRingB), false, kCreate, Step::kRefuse,
     VORN_E_FOREIGN_COPY, Refusal::kForeignCopy, Which::kPrimary, false, nullptr},
};

// Each row runs as a test of its own under its name, so the names must be unique and valid in a
// test name.
INSTANTIATE_TEST_SUITE_P(Load, CopyChoiceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

}  // namespace
