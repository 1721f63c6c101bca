// What the store asks of a ring's home, answered above it: a copy's
// connection text checked and named (home/text.cpp), and the row that a
// first ring joins (home_sync.cpp), so that the store needs no more of the
// home than these declarations.
#ifndef VORN_STORE_HOME_CALLS_H
#define VORN_STORE_HOME_CALLS_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ring/key_ring.h"

namespace vorn {

// VORN_OK for a connection string this build can use: VORN_E_BAD_ARGUMENT
// for one libpq does not parse, VORN_E_HOME_PASSWORD for one that sets a
// keyword whose value is a secret (password, sslpassword), even to nothing,
// VORN_E_HOME_UNSUPPORTED where there is no client. Logged.
std::uint32_t CheckHomeText(const char* home);

// host, hostaddr, port, dbname and user of home (those set), for a log line or a person; never a password.
void DescribeHome(const char* home, char* out, std::size_t size);

// Writes a ring's bytes to the files; *kept tells whether one copy holds them
// even when the status is a failure.
using CacheWriter = std::function<std::uint32_t(const unsigned char* bytes, std::size_t size, bool* kept)>;

// A first ring about to be made joins its home: it is offered to the row
// (inserted unless one is there), the row as it then is goes to the files
// through keep, and becomes *fresh. The row is committed only when a copy
// holds it: files that take nothing leave no row. Of hosts that make a ring
// together, one ring wins.
std::uint32_t JoinHome(KeyRing* fresh, const CacheWriter& keep);

}  // namespace vorn

#endif
