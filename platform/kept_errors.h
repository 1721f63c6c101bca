// errno and, on Windows, the thread's last error (GetLastError), kept across
// work that may change them (platform/kept_errors_posix.cpp,
// platform/kept_errors_win.cpp).
#ifndef QUELT_PLATFORM_KEPT_ERRORS_H
#define QUELT_PLATFORM_KEPT_ERRORS_H

#include <cerrno>

namespace quelt {

// The thread's last error beside errno: GetLastError() on Windows, 0 on
// POSIX systems, which have none.
unsigned long SystemLastError() noexcept;

// Sets what SystemLastError gives; does nothing on POSIX systems.
void SetSystemLastError(unsigned long error) noexcept;

// Takes errno and the last error at its making and puts both back at its end,
// so that a caller reads after the work what it would have read before.
class KeptErrors {
public:
    KeptErrors() noexcept : errno_(errno), system_(SystemLastError()) {}
    ~KeptErrors() {
        SetSystemLastError(system_);
        errno = errno_;
    }
    KeptErrors(const KeptErrors&) = delete;
    KeptErrors& operator=(const KeptErrors&) = delete;

private:
    const int errno_;
    const unsigned long system_;
};

}  // namespace quelt

#endif
