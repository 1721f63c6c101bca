// home/ owns a ring's home as the network sees it: the row, its connection text, its servers, sockets, waits;
// it calls store/, ring/, custody/ and vorn's services; keeping the ring in memory in step is home_sync.h's.
//
// The client of a ring's home: one row of a PostgreSQL table, found by its
// ring name, that holds the ring's sealed bytes (exactly those of a sealed
// copy) with its ring id and generation in columns of their own. One
// connection per process, used only under the work mutex. libpq's client is
// home/pg.cpp, what differs per platform behind home/wait.h; the fuzz build
// has a row in memory instead (fuzz/memory_home.cpp).
#ifndef VORN_HOME_CLIENT_H
#define VORN_HOME_CLIENT_H

#include <cstddef>
#include <cstdint>

#include "ring/key_ring.h"
#include "store/home_calls.h"  // CheckHomeText, DescribeHome

namespace vorn {

// What a read of the row found.
struct HomeRow {
    bool present;
    std::uint64_t generation;
    unsigned char ringId[kRingIdBytes];
    unsigned char* store;  // from Allocate; null when the read did not ask for it
    std::size_t storeLen;
};

void DropRow(HomeRow* row);

// Reads the row of name; its store only when its generation is above after
// (0 asks for it always). A missing row or table gives present false. A
// store longer than kStoreMaxBytes is not fetched: the row comes with an
// empty store in its place (logged), which no open takes; so with
// BeginRowWrite and OfferRow.
// VORN_OK or VORN_E_HOME_UNREACHABLE (logged).
std::uint32_t ReadRow(const char* home, const char* name, std::uint64_t after, HomeRow* row);

// Two forks of the ring may reach one generation, and a restored dump goes
// back: a row is known by its generation and the SHA-256 of its store. As
// ReadRow, but the store also comes when the row's differs from digest
// (kRowDigestBytes; all zeros for a row never seen) whatever its generation.
constexpr std::size_t kRowDigestBytes = 32;
std::uint32_t ReadChangedRow(const char* home, const char* name, std::uint64_t after, const unsigned char* digest,
                             HomeRow* row);

// A write of the row, as one transaction: BeginRowWrite opens it and reads
// the row under a row lock (its store always), WriteRow replaces or inserts
// it, CommitRowWrite ends it; EndRowWrite rolls back one still open.
std::uint32_t BeginRowWrite(const char* home, const char* name, HomeRow* row);
std::uint32_t WriteRow(const char* name, bool insert, const unsigned char* ringId, std::uint64_t generation,
                       const unsigned char* store, std::size_t storeLen);
std::uint32_t CommitRowWrite();
void EndRowWrite();

// In the write that BeginRowWrite opened on a row it found missing: inserts
// the row unless another host's is there by now (*inserted tells which),
// then reads the row as it is in the transaction, its store always.
std::uint32_t OfferRow(const char* name, const unsigned char* ringId, std::uint64_t generation,
                       const unsigned char* store, std::size_t storeLen, HomeRow* row, bool* inserted);

// Closes the connection; the next call opens another.
void CloseHome();

// A connection of its own for the background look (home_refresher.h), used
// by one thread without any of vorn's locks: ProbeHome tells whether home
// answers a statement now, so that a server that hangs holds up that thread
// alone, and the look proper (on the connection above, under the work
// mutex) follows only once it answered. *probe is opened on first use and
// kept; CloseProbe ends it. Logs nothing: a failure's line goes to failure
// (size bytes), for the caller to log once it knows it still serves a ring.
struct Probe;
std::uint32_t ProbeHome(const char* home, Probe** probe, char* failure, std::size_t size);
void CloseProbe(Probe** probe);

}  // namespace vorn

#endif
