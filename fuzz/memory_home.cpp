// vorn's home client (home/client.h) over one row in memory; see memory_home.h.
#include "memory_home.h"

#include <openssl/sha.h>

#include <cstring>

#include "home/client.h"
#include "services.h"
#include "vorn.h"

namespace fuzzing {
namespace {

// The home's whole state, shared by the test hooks and the client functions below. A write moves
// through it in order: BeginRowWrite sets inWrite, WriteRow or OfferRow puts a row in pending and
// sets staged, and CommitRowWrite copies pending over row. Until then row keeps the committed
// contents, so pending means something only while staged is true.
struct Home {
    MemoryRow row;
    bool away = false;
    std::string asked;
    int committed = 0;
    bool inWrite = false;
    bool staged = false;
    MemoryRow pending;
};

Home gHome;

}  // namespace

void ResetHome() { gHome = Home{}; }
// Replaces the committed row directly, with no transaction, so CommittedWrites does not count it.
void PutRow(const MemoryRow& row) { gHome.row = row; }
MemoryRow GetRow() { return gHome.row; }
void SetHomeAway(bool away) { gHome.away = away; }
std::string LastAskedName() { return gHome.asked; }
int CommittedWrites() { return gHome.committed; }
bool WriteOpen() { return gHome.inWrite; }

}  // namespace fuzzing

namespace vorn {
namespace {

using fuzzing::gHome;

// As the libpq client's connection: the text is checked first, then the server is asked.
std::uint32_t Reach(const char* home, const char* name) {
    // A home text that fails the check returns before asked is set, so LastAskedName keeps the
    // earlier name.
    const std::uint32_t status = CheckHomeText(home);
    if (status != VORN_OK) return status;
    gHome.asked = name;
    return gHome.away ? VORN_E_HOME_UNREACHABLE : VORN_OK;
}

// The row of name as a read gives it, its store only when withStore.
std::uint32_t Give(const char* name, bool withStore, HomeRow* row) {
    std::memset(row, 0, sizeof *row);
    const fuzzing::MemoryRow& held = gHome.row;
    // No row under this name is a success: the caller gets VORN_OK with the zeroed row, whose
    // present is false.
    if (!held.present || held.name != name) return VORN_OK;
    row->present = true;
    row->generation = held.generation;
    // Copies a fixed kRingIdBytes, so a row given to PutRow must have a ringId at least that long.
    std::memcpy(row->ringId, held.ringId.data(), kRingIdBytes);
    if (!withStore) return VORN_OK;
    row->storeLen = held.store.size();
    // An empty store still gets one byte, so a null store with VORN_OK means it was not asked for.
    // DropRow has to release with the same size.
    row->store = static_cast<unsigned char*>(Allocate(row->storeLen == 0 ? 1 : row->storeLen));
    if (row->store == nullptr) return VORN_E_HOME_UNREACHABLE;
    if (row->storeLen != 0) std::memcpy(row->store, held.store.data(), row->storeLen);
    return VORN_OK;
}

fuzzing::MemoryRow MakeRow(const char* name, const unsigned char* ringId, std::uint64_t generation,
                           const unsigned char* store, std::size_t storeLen) {
    fuzzing::MemoryRow row;
    row.present = true;
    row.name = name;
    row.generation = generation;
    row.ringId.assign(ringId, ringId + kRingIdBytes);
    row.store.assign(store, store + storeLen);
    return row;
}

}  // namespace

void DropRow(HomeRow* row) {
    Release(row->store, row->storeLen == 0 ? 1 : row->storeLen);
    std::memset(row, 0, sizeof *row);
}

// The store comes along only when the held generation is above after, compared as signed: 7
// against 5 gives it, 5 against 5 gives the columns alone, and 2^63 counts as negative, so it is
// below 5.
std::uint32_t ReadRow(const char* home, const char* name, std::uint64_t after, HomeRow* row) {
    std::memset(row, 0, sizeof *row);
    const std::uint32_t status = Reach(home, name);
    if (status != VORN_OK) return status;
    // The server compares as bigint, as the statement does.
    const bool withStore = static_cast<std::int64_t>(gHome.row.generation) > static_cast<std::int64_t>(after);
    return Give(name, withStore, row);
}

std::uint32_t ReadChangedRow(const char* home, const char* name, std::uint64_t after, const unsigned char* digest,
                             HomeRow* row) {
    std::memset(row, 0, sizeof *row);
    const std::uint32_t status = Reach(home, name);
    if (status != VORN_OK) return status;
    unsigned char held[SHA256_DIGEST_LENGTH];
    SHA256(gHome.row.store.data(), gHome.row.store.size(), held);
    // Differing bytes bring the store even when the generation has not risen, so a row rewritten
    // under the same generation is still noticed.
    const bool withStore = static_cast<std::int64_t>(gHome.row.generation) > static_cast<std::int64_t>(after) ||
                           std::memcmp(held, digest, sizeof held) != 0;
    return Give(name, withStore, row);
}

std::uint32_t BeginRowWrite(const char* home, const char* name, HomeRow* row) {
    std::memset(row, 0, sizeof *row);
    const std::uint32_t status = Reach(home, name);
    if (status != VORN_OK) return status;
    gHome.inWrite = true;
    gHome.staged = false;
    return Give(name, true, row);
}

std::uint32_t WriteRow(const char* name, bool insert, const unsigned char* ringId, std::uint64_t generation,
                       const unsigned char* store, std::size_t storeLen) {
    if (!gHome.inWrite) return VORN_E_HOME_UNREACHABLE;
    // An insert finds no row of that name, an update finds one: else no row changes, as at the server.
    const bool there = gHome.row.present && gHome.row.name == name;
    // Refuses both mismatches: insert with the row there (true, true) and update without it
    // (false, false).
    if (insert == there) return VORN_E_HOME_UNREACHABLE;
    // A second write in the same transaction replaces the first, and the commit counts once.
    gHome.pending = MakeRow(name, ringId, generation, store, storeLen);
    gHome.staged = true;
    return VORN_OK;
}

std::uint32_t CommitRowWrite() {
    if (!gHome.inWrite) return VORN_E_HOME_UNREACHABLE;
    gHome.inWrite = false;
    // A commit with nothing staged succeeds, but leaves the row and the count alone.
    if (gHome.staged) {
        gHome.row = gHome.pending;
        ++gHome.committed;
    }
    gHome.staged = false;
    return VORN_OK;
}

// Abandons a staged row by clearing the flags. After a commit it changes nothing, as both are
// already false.
void EndRowWrite() {
    gHome.inWrite = false;
    gHome.staged = false;
}

std::uint32_t OfferRow(const char* name, const unsigned char* ringId, std::uint64_t generation,
                       const unsigned char* store, std::size_t storeLen, HomeRow* row, bool* inserted) {
    std::memset(row, 0, sizeof *row);
    *inserted = false;
    if (!gHome.inWrite) return VORN_E_HOME_UNREACHABLE;
    // Inserted unless a row of that name is there; the row is then read as
    // the transaction sees it, its store always.
    const bool there = gHome.row.present && gHome.row.name == name;
    if (!there) {
        gHome.pending = MakeRow(name, ringId, generation, store, storeLen);
        gHome.staged = true;
        *inserted = true;
    }
    // Give reads only gHome.row, so the staged row is swapped in for the read and the committed
    // one put back, even when Give fails. Otherwise GetRow would show a row before its commit.
    const fuzzing::MemoryRow kept = gHome.row;
    if (gHome.staged) gHome.row = gHome.pending;
    const std::uint32_t status = Give(name, true, row);
    gHome.row = kept;
    return status;
}

// The committed row outlives the close; only an open write is dropped.
void CloseHome() { EndRowWrite(); }

// The row in memory always answers.
std::uint32_t ProbeHome(const char*, Probe**, char* failure, std::size_t size) {
    if (size > 0) failure[0] = '\0';
    return VORN_OK;
}

// ProbeHome never hands out a Probe, so there is nothing to release.
void CloseProbe(Probe**) {}

}  // namespace vorn
