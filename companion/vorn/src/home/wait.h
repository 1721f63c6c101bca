// What the home's client needs of the platform beyond libpq: a clock for its
// own bounds, a wait on libpq's socket, and which process a connection
// belongs to (a child of fork must not speak on its parent's socket).
#ifndef VORN_HOME_WAIT_H
#define VORN_HOME_WAIT_H

#include <cstdint>

namespace vorn {

// Milliseconds of a clock that no change of the calendar time moves.
std::int64_t MonotonicMs();

enum class SocketWait { kReady, kTimedOut, kInterrupted, kFailed };

// Waits up to ms for socket (PQsocket's) to be readable, or writable when
// forWrite; a connect that failed counts as ready, for libpq to say why.
SocketWait WaitForSocket(int socket, bool forWrite, int ms);

// This process; a forked child has another.
std::uint64_t CurrentProcess();

}  // namespace vorn

#endif
