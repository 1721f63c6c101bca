/*
 * Answers the platform questions with one stateless system call each, whose result is mapped to
 * the shared types.
 */
#include "home/wait.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace vorn {

std::int64_t MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole milliseconds, rounded down: 2 s and 345678901 ns give 2345.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

SocketWait WaitForSocket(int socket, bool forWrite, int ms) {
    pollfd wait{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const int polled = ::poll(&wait, 1, ms);
    // poll reports POLLERR and POLLHUP unasked, so a failed connect lands here too.
    if (polled > 0) return SocketWait::kReady;
    if (polled == 0) return SocketWait::kTimedOut;
    return errno == EINTR ? SocketWait::kInterrupted : SocketWait::kFailed;
}

std::uint64_t CurrentProcess() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace vorn
