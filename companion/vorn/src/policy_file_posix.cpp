// The policy file on POSIX systems: trusted only when root owns it and every
// folder above it, and none of them may be written by anyone else, so that
// no other user can change, swap or remove it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "policy.h"
#include "services.h"
#include "vorn.h"

namespace vorn {
namespace {

// Why info may not be trusted as root's alone; null when it may.
const char* Untrusted(const struct stat& info) {
    if (info.st_uid != 0) return "root does not own it";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write it";
    return nullptr;
}

// Checks every folder above the resolved path, up to the root.
std::uint32_t CheckFolders(const char* resolved) {
    char folder[PATH_MAX];
    std::strncpy(folder, resolved, sizeof folder - 1);
    folder[sizeof folder - 1] = '\0';
    for (char* slash = std::strrchr(folder, '/'); slash != nullptr; slash = std::strrchr(folder, '/')) {
        if (slash == folder) slash[1] = '\0';  // the root itself, last
        else *slash = '\0';
        struct stat info;
        const char* why = ::stat(folder, &info) != 0 ? "it cannot be examined" : Untrusted(info);
        if (why != nullptr) {
            VORN_LOG(kLogError, "custody policy file %s refused: its folder %s may not be trusted (%s); no key store "
                                "is opened", resolved, folder, why);
            return VORN_E_CUSTODY_POLICY;
        }
        if (slash == folder) break;
    }
    return VORN_OK;
}

}  // namespace

const char* SystemPolicyPath() { return "/etc/quelthavenvorn/policy"; }

std::uint32_t ReadPolicyFile(const char* path, char* text, std::size_t size, bool* present) {
    *present = false;
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) == nullptr) {
        const int error = errno;
        if (error == ENOENT) return VORN_OK;
        VORN_LOG(kLogError, "custody policy file %s cannot be found: %s; no key store is opened", path,
                 std::strerror(error));
        return VORN_E_CUSTODY_POLICY;
    }
    *present = true;
    const std::uint32_t folders = CheckFolders(resolved);
    if (folders != VORN_OK) return folders;
    const int fd = ::open(resolved, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    const char* why = nullptr;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        why = "not a regular file";
    } else {
        why = Untrusted(info);
    }
    std::size_t length = 0;
    while (why == nullptr) {
        const ssize_t n = ::read(fd, text + length, size - 1 - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = std::strerror(errno);
        if (n <= 0) break;
        length += static_cast<std::size_t>(n);
        if (length == size - 1) why = "it is too long for a policy";
    }
    if (fd >= 0) ::close(fd);
    if (why != nullptr) {
        VORN_LOG(kLogError, "custody policy file %s refused: %s; no key store is opened", resolved, why);
        return VORN_E_CUSTODY_POLICY;
    }
    text[length] = '\0';
    if (std::memchr(text, '\0', length) != nullptr) {
        VORN_LOG(kLogError, "custody policy file %s refused: it holds a NUL byte; no key store is opened", resolved);
        return VORN_E_CUSTODY_POLICY;
    }
    return VORN_OK;
}

}  // namespace vorn
