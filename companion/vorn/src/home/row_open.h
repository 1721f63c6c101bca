// A row's store opened on this host and checked against the cache: a ring
// of our ring's name, sealed in a custody this host may act on, whose header
// agrees with the row's columns. Nothing here reads the files or the ring in
// memory; the library's sync with the home (home_sync.h) acts on the answer.
#ifndef VORN_HOME_ROW_OPEN_H
#define VORN_HOME_ROW_OPEN_H

#include <cstdint>

#include "home/client.h"
#include "ring/key_ring.h"
#include "store/home_settings.h"

namespace vorn {

// The row's name in ring, which has a home.
RingNameParts NameOf(const KeyRing& ring);

// The ring's home as a log line names it (DescribeHome), in out.
const char* Shown(const KeyRing& ring, char (&out)[256]);

// A ring is known by its ring id and its name; the connection text and the
// options are each host's own configuration, which may differ from host to
// host and change, as may the path of the key file. A ring taken from the
// row keeps this host's texts, ours, and the custody it was opened under
// (OpenRowBytes), and keeps the custody's identity when either carries it.
// True when the row's bytes, as they are, are the cache's: their header
// names these texts already, in the format that this ring is written in.
bool KeepOurTexts(KeyRing* taken, const KeyRing& ours, const HomeRow& row);

// Whether status says the home did not answer: unreachable, or the login,
// the database or a right refused.
bool AwayStatus(std::uint32_t status);

// Opens a row's bytes: a ring of the same ring name (its NAME part: the
// options and the connection text are each host's own), whose header agrees
// with the row's columns. The custody acted on is this host's own where the
// row is in a key file (ChooseFileCustody); the ring keeps the custody it
// opened under, and the row's home texts, which KeepOurTexts replaces with
// ours. moving (may be null) is the custody a rewrap of this host moves to.
std::uint32_t OpenRowBytes(const HomeRow& row, const KeyRing& like, KeyRing* opened, const char* moving = nullptr);

// The row against the cache: VORN_OK when it may be used, *fromRow holding
// its ring when its store came with it. An older row, or one that lacks
// keys of the cache, is used too: merged with the cache (NeedsMerge). One
// without its store that is older is VORN_E_HOME_OLDER: its store is needed.
std::uint32_t CheckRow(const HomeRow& row, const KeyRing& cache, KeyRing* fromRow, const char* moving = nullptr);

}  // namespace vorn

#endif
