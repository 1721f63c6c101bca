/*
 * Judges the owner first, then the DACL entry by entry, and returns the first objection as words
 * for the log, or an empty string when there is none. The step picks both the rights that count
 * and the phrase naming them, so Forbidden and WhatItLets must change together. No state is kept:
 * owner and dacl need to stay valid only during the call.
 */
#include "custody/policy_rights_win.h"

#include <sddl.h>

namespace vorn {
namespace {

// What lets an account change the text, remove it, or give itself that right.
constexpr ACCESS_MASK kChanging =
    FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

ACCESS_MASK Forbidden(PolicyStep step) {
    switch (step) {
        case PolicyStep::kFile: return kChanging;
        case PolicyStep::kFolder: return kChanging | FILE_DELETE_CHILD;
        case PolicyStep::kProgramData: break;
    }
    // An entry granting Users FILE_APPEND_DATA alone, 0x4, gives 0 against this mask and passes;
    // against the folder's mask it gives 0x4 and is refused.
    return FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
}

const char* WhatItLets(PolicyStep step) {
    switch (step) {
        case PolicyStep::kFile: return "write it, delete it or change its rights";
        case PolicyStep::kFolder: return "write in it, delete what it holds or change its rights";
        case PolicyStep::kProgramData: break;
    }
    return "delete or rename what it holds, or change its rights";
}

std::string SidText(PSID sid) {
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "an account";
    std::string shown = text;
    LocalFree(text);
    return shown;
}

// Why one entry lets somebody else change the step; empty when it does not.
std::string EntryRefusal(const void* entry, PolicyStep step) {
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) return {};  // it applies to a folder's children only
    switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        // A callback entry's condition is not evaluated: the entry counts as if it held.
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {  // the same layout up to the SID
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            if ((allowed->Mask & Forbidden(step)) == 0 || IsPolicyTrustee(sid)) return {};
            return "its DACL lets " + SidText(sid) + " " + WhatItLets(step);
        }
        case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
            // The SID lies elsewhere in these layouts, so they are refused whoever they name.
            return "its DACL allows access by an entry of a kind not read here";
        default: return {};  // deny entries take rights away
    }
}

}  // namespace

std::string PolicyRightsRefusal(PSID owner, PACL dacl, PolicyStep step) {
    if (owner == nullptr || !IsValidSid(owner)) return "it has no owner";
    // An owner can rewrite the DACL whatever its entries say, so no DACL makes up for a foreign
    // owner.
    if (!IsPolicyTrustee(owner)) {
        return "neither SYSTEM nor Administrators own it (its owner is " + SidText(owner) + ")";
    }
    // An empty DACL is different: it grants nobody anything, so the loop below does not run and
    // the step passes.
    if (dacl == nullptr) return "it has a null DACL, which lets everyone in";
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return "its DACL cannot be read";
        std::string refusal = EntryRefusal(entry, step);
        if (!refusal.empty()) return refusal;
    }
    return {};
}

}  // namespace vorn
