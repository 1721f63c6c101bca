// Which copy a load takes: a pure choice from what the two copies' reads
// found, made by a table of their states, which the loader then acts on
// (key_store.cpp). Nothing here reads, opens or writes a file.
#ifndef VORN_COPY_CHOICE_H
#define VORN_COPY_CHOICE_H

#include <cstdint>

#include "store/key_store.h"
#include "store/files.h"

namespace vorn {

// What the choice needs of one copy: its state, and for a valid one its
// generation, ring id and the custody its clear header names.
struct CopyFacts {
    CopyState state;
    std::uint64_t generation;
    const unsigned char* ringId;
    const char* custody;
};

// The log line of a refusal; each names what it refuses.
enum class Refusal {
    kNone,          // not a refusal
    kUnreadable,    // a copy exists but cannot be read
    kNoStoreHere,   // neither file exists, and this process may not make them
    kStoreGone,     // neither file exists any more, after initialisation
    kNoValidCopy,   // neither copy is usable
    kForeignCopy,   // two valid copies of two rings
};

enum class Which { kPrimary, kBackup };

struct CopyChoice {
    enum class Step { kRefuse, kCreate, kTake } step;
    // kRefuse: the status, and which line logs it. Both files are left as they are.
    std::uint32_t status;
    Refusal refusal;
    // kTake: the copy whose ring is loaded; whether the other is valid in
    // another custody, so that both must open (OpenTwoCustodies); and whether
    // the other is then rewritten from it, and why.
    Which take;
    bool twoCustodies;
    bool restore;
    const char* restoreWhy;
};

// The choice for two copies; sameBytes tells whether both are valid with the
// same bytes. Only kCreateIfAbsent creates, and only it and kRestore restore.
CopyChoice ChooseCopy(const CopyFacts& primary, const CopyFacts& backup, bool sameBytes, LoadMode mode);

// "missing", "unreadable", "damaged" or "valid", as log lines name a state.
const char* StateName(CopyState state);

}  // namespace vorn

#endif
