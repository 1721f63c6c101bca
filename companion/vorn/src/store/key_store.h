// store/ owns the key-store files: their format, both copies, which copy a load takes, the home a header names;
// it calls ring/, custody/ and vorn's services, and asks of a home only what store/home_calls.h declares.
//
// The key store as a whole: two copies of one file, kept in step. Callers hold
// the store lock around every call that may write, since each is a
// read-modify-write that another process may be doing at the same time. A
// copy is only ever replaced whole, by rename, so a reader without the lock
// still sees an old or a new copy, never a torn one.
#ifndef VORN_KEY_STORE_H
#define VORN_KEY_STORE_H

#include <cstddef>
#include <cstdint>

#include "ring/key_ring.h"

namespace vorn {

struct StorePaths {
    const char* primary;
    const char* backup;
};

enum class LoadMode {
    kCreateIfAbsent,  // initialisation: a new ring when neither file exists
    kRestore,         // rewrite a missing, damaged or older copy from the valid one
    kReadOnly,        // look only; write nothing
    kInitReadOnly,    // initialisation of a store this process may only read: write nothing
};

// Loads the ring from the valid copy with the highest generation. Both copies
// are left byte for byte as they were whenever the result is an error other
// than VORN_E_IO. Two valid copies of different rings are refused
// (VORN_E_FOREIGN_COPY): restoring one from the other would destroy keys. A
// restoration that the folder's rights refuse is logged and skipped. copiesMatch (may be null) reports whether both files hold
// the same valid content as read, before any restoration.
// A ring made because neither file exists is sealed under creationCustody
// (null or empty for none), made ready first; with a creation home
// (home_settings.h) it joins the home, and the row's ring is what is written.
// Two valid copies in two custodies are taken only when both open and hold
// the same keys (a move between custodies cut short, then finished);
// otherwise VORN_E_FOREIGN_COPY. knownCustody (null when nothing is known
// yet, empty for plain) is the custody of the ring this process holds: a copy
// in it is opened first. A store, or a ring to be made, whose custody does
// not meet the custody policy gives VORN_E_CUSTODY_POLICY.
std::uint32_t LoadStore(const StorePaths& paths, LoadMode mode, KeyRing* ring, bool* copiesMatch,
                        const char* creationCustody = nullptr, const char* knownCustody = nullptr);

// How many copies loads have restored from the other in this process so far.
std::uint32_t RestoredCopies();

// The custody that the header of the copy the last load took names (empty
// for plain, or when no copy was taken): what a host names when that copy
// would not open under it. Written and read under the work mutex.
const char* TakenCustody();

// Makes a new ring, sealed under custody (null or empty for none), and
// writes it, when neither file is there; VORN_E_STORE_EXISTS otherwise, with
// both left as they are.
std::uint32_t CreateStore(const StorePaths& paths, const char* custody, KeyRing* ring);

// Writes ring to the primary copy and then to the backup. VORN_OK, or
// VORN_E_IO or VORN_E_READ_ONLY when either write failed (primaryWritten
// tells whether the primary already holds the new ring), VORN_E_NO_MEMORY,
// or, for a sealed ring, VORN_E_RANDOM, VORN_E_IO when it could not be
// sealed, or the custody's status (nothing written then).
std::uint32_t SaveStore(const StorePaths& paths, const KeyRing& ring, bool* primaryWritten);

// Writes bytes, a whole store already encoded, to the primary copy and then
// to the backup; as SaveStore.
std::uint32_t SaveEncoded(const StorePaths& paths, const unsigned char* bytes, std::size_t size,
                          bool* primaryWritten);

}  // namespace vorn

#endif
