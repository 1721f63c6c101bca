// Whether the administrators' policy file on Windows, the folder that holds
// it and ProgramData above that are theirs alone, judged from an owner and a
// DACL (policy_rights_win.cpp), so that a table of descriptors can test it.
#ifndef VORN_POLICY_RIGHTS_WIN_H
#define VORN_POLICY_RIGHTS_WIN_H

#include <windows.h>

#include <string>

namespace vorn {

enum class PolicyStep {
    kProgramData,  // where every user may make folders of his own, as Windows sets it up
    kFolder,       // quelthavenvorn, which holds the file
    kFile,         // the policy file itself
};

// Whether sid may change the policy: SYSTEM and Administrators, who can take
// any file anyway, as root can on POSIX (policy_trustees_win.cpp).
bool IsPolicyTrustee(PSID sid);

// Why a step with this owner and DACL (null: a null DACL, which lets everyone
// in) may be changed by someone who is no trustee; empty when it may not.
// A trustee must own it, and no allowing entry for anybody else may grant:
//  - on the file and its folder: writing or appending (adding a file or a
//    folder, on a folder), deleting or renaming it, changing its rights or
//    owner, or a generic right that holds one of these; on the folder also
//    deleting what it holds;
//  - on ProgramData: only deleting or renaming it or what it holds, or
//    changing its rights or owner. Adding a folder there is every user's
//    right, and a folder a user adds is his, which the owner rule refuses.
// Attributes and extended attributes may be written: they change neither the
// text nor who may change it, and a reparse point set that way is refused
// when the file is opened. Entries that only children inherit do not count;
// deny entries are not weighed against allowing ones, so a step may be
// refused that is in fact safe, never the other way round.
std::string PolicyRightsRefusal(PSID owner, PACL dacl, PolicyStep step);

}  // namespace vorn

#endif
