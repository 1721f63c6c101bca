#include "home/wait.h"

#include <winsock2.h>
#include <windows.h>

namespace vorn {

std::int64_t MonotonicMs() { return static_cast<std::int64_t>(::GetTickCount64()); }

// select rather than WSAPoll: WSAPoll of Windows before 10 2004 never reports
// a connect that failed, and libpq waits with select too.
SocketWait WaitForSocket(int socket, bool forWrite, int ms) {
    const SOCKET s = static_cast<SOCKET>(socket);
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval bound{ms / 1000, (ms % 1000) * 1000};
    const int selected = ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &bound);
    if (selected > 0) return SocketWait::kReady;
    if (selected == 0) return SocketWait::kTimedOut;
    return ::WSAGetLastError() == WSAEINTR ? SocketWait::kInterrupted : SocketWait::kFailed;
}

// No fork here: a process id tells the process it was opened in, as on POSIX.
std::uint64_t CurrentProcess() { return ::GetCurrentProcessId(); }

}  // namespace vorn
