#include "store/copy_choice.h"

#include <cstring>

#include "vorn.h"

namespace vorn {
namespace {

// What the two states alone decide. An unreadable copy stops everything: it
// may hold the newest keys, and a file that is there but cannot be read must
// never be taken for a missing one. Only when neither file exists may a ring
// be made, and the mode says whether it is. Rows are the primary's state,
// columns the backup's.
enum class Rule { kUnreadable, kNeitherExists, kNoValidCopy, kPrimary, kBackup, kNewer };

constexpr int kStates = 4;
constexpr Rule kRules[kStates][kStates] = {
    //                  backup: absent       unreadable         damaged             valid
    /* absent */     {Rule::kNeitherExists, Rule::kUnreadable, Rule::kNoValidCopy, Rule::kBackup},
    /* unreadable */ {Rule::kUnreadable,    Rule::kUnreadable, Rule::kUnreadable,  Rule::kUnreadable},
    /* damaged */    {Rule::kNoValidCopy,   Rule::kUnreadable, Rule::kNoValidCopy, Rule::kBackup},
    /* valid */      {Rule::kPrimary,       Rule::kUnreadable, Rule::kPrimary,     Rule::kNewer},
};

static_assert(static_cast<int>(CopyState::kAbsent) == 0 && static_cast<int>(CopyState::kUnreadable) == 1 &&
                  static_cast<int>(CopyState::kDamaged) == 2 && static_cast<int>(CopyState::kValid) == 3,
              "the table's rows and columns");

CopyChoice Refuse(std::uint32_t status, Refusal refusal) {
    return CopyChoice{CopyChoice::Step::kRefuse, status, refusal, Which::kPrimary, false, false, nullptr};
}

// Neither file exists: what each mode does about it.
CopyChoice NeitherExists(LoadMode mode) {
    switch (mode) {
        case LoadMode::kCreateIfAbsent:
            return CopyChoice{CopyChoice::Step::kCreate, VORN_OK, Refusal::kNone, Which::kPrimary, false, false,
                              nullptr};
        case LoadMode::kInitReadOnly: return Refuse(VORN_E_READ_ONLY, Refusal::kNoStoreHere);
        case LoadMode::kRestore:
        case LoadMode::kReadOnly: break;
    }
    return Refuse(VORN_E_STORE_MISSING, Refusal::kStoreGone);
}

}  // namespace

const char* StateName(CopyState state) {
    switch (state) {
        case CopyState::kAbsent: return "missing";
        case CopyState::kUnreadable: return "unreadable";
        case CopyState::kDamaged: return "damaged";
        case CopyState::kValid: return "valid";
    }
    return "unknown";
}

CopyChoice ChooseCopy(const CopyFacts& primary, const CopyFacts& backup, bool sameBytes, LoadMode mode) {
    Which take = Which::kPrimary;
    switch (kRules[static_cast<int>(primary.state)][static_cast<int>(backup.state)]) {
        case Rule::kUnreadable: return Refuse(VORN_E_STORE_UNREADABLE, Refusal::kUnreadable);
        case Rule::kNeitherExists: return NeitherExists(mode);
        case Rule::kNoValidCopy:
            // New keys here would make every text encrypted so far unreadable.
            return Refuse(VORN_E_STORE_DAMAGED, Refusal::kNoValidCopy);
        case Rule::kPrimary: break;
        case Rule::kBackup: take = Which::kBackup; break;
        case Rule::kNewer:
            // Restoring either of two rings from the other would destroy keys.
            if (std::memcmp(primary.ringId, backup.ringId, kRingIdBytes) != 0) {
                return Refuse(VORN_E_FOREIGN_COPY, Refusal::kForeignCopy);
            }
            if (primary.generation < backup.generation) take = Which::kBackup;
            break;
    }
    const CopyFacts& chosen = take == Which::kPrimary ? primary : backup;
    const CopyFacts& other = take == Which::kPrimary ? backup : primary;
    const bool otherValid = other.state == CopyState::kValid;
    const bool mayWrite = mode == LoadMode::kCreateIfAbsent || mode == LoadMode::kRestore;
    const char* why = !otherValid ? StateName(other.state)
                                  : (other.generation < chosen.generation ? "older" : "different, same generation");
    return CopyChoice{CopyChoice::Step::kTake,
                      VORN_OK,
                      Refusal::kNone,
                      take,
                      otherValid && std::strcmp(chosen.custody, other.custody) != 0,
                      mayWrite && !(otherValid && sameBytes),
                      why};
}

}  // namespace vorn
