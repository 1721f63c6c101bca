// An in-memory stand-in for a ring's home, the one PostgreSQL row, built into
// vorn in place of its libpq client in the fuzz build: no input can make vorn
// reach a server, and what vorn writes to the row can be watched. The
// connection string is still checked by vorn's own code, with libpq.
#ifndef QUELT_FUZZ_MEMORY_HOME_H
#define QUELT_FUZZ_MEMORY_HOME_H

#include <cstdint>
#include <string>
#include <vector>

// vorn exports nothing but its C functions; these are for the fuzz targets.
#define QUELT_FUZZ_HOME_API __attribute__((visibility("default")))

namespace fuzzing {

struct MemoryRow {
    bool present = false;
    std::string name;
    std::uint64_t generation = 0;
    std::vector<unsigned char> ringId = std::vector<unsigned char>(16);
    std::vector<unsigned char> store;
};

// No row, a home that answers, and no writes counted.
QUELT_FUZZ_HOME_API void ResetHome();
QUELT_FUZZ_HOME_API void PutRow(const MemoryRow& row);
QUELT_FUZZ_HOME_API MemoryRow GetRow();
// A home that cannot be reached: every call answers VORN_E_HOME_UNREACHABLE.
QUELT_FUZZ_HOME_API void SetHomeAway(bool away);
// The name vorn last asked for, and the rows it committed since ResetHome.
QUELT_FUZZ_HOME_API std::string LastAskedName();
QUELT_FUZZ_HOME_API int CommittedWrites();
// A transaction vorn began and did not end.
QUELT_FUZZ_HOME_API bool WriteOpen();

}  // namespace fuzzing

#endif
