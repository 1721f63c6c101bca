// The policy file on POSIX systems: trusted only when root owns it, every
// folder on the way to it and every link followed there, and none of the
// folders may be written by anyone else, so that no other user can change,
// swap, remove or redirect it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "custody/path_walk_posix.h"
#include "custody/policy.h"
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

std::uint32_t RefuseStep(const char* path, const char* what, const std::string& step, const char* why) {
    VORN_LOG(kLogError, "custody policy file %s refused: its %s %s may not be trusted (%s); no key store is opened",
             path, what, step.c_str(), why);
    return VORN_E_CUSTODY_POLICY;
}

// Follows path one name at a time, each folder root's before it is looked
// into and each link root's before it is followed, so that no other user can
// point it at another root-owned folder. *resolved receives the path with no
// link left; *present is false when a name on the way is missing.
std::uint32_t Walk(const char* path, std::string* resolved, bool* present) {
    *present = false;
    std::string absolute = path;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return RefuseStep(path, "folder", ".", std::strerror(errno));
        absolute = std::string(cwd) + "/" + path;
    }
    const Walked walked = WalkPath(absolute, [](const struct stat& info, bool link) -> const char* {
        // A link's folder was judged; only its owner may still change where it points (a sticky folder).
        if (link) return info.st_uid != 0 ? "root does not own it" : nullptr;
        return Untrusted(info);
    });
    switch (walked.outcome) {
        case Walked::Outcome::kReached:
            *resolved = walked.at;  // a folder at the end is refused by the open
            *present = true;
            return VORN_OK;
        case Walked::Outcome::kMissing:
            if (walked.error == ENOENT) return VORN_OK;
            return RefuseStep(path, "step", walked.at, std::strerror(walked.error));
        case Walked::Outcome::kNotFolder:
            return RefuseStep(path, "step", walked.at, "it is not a folder");
        case Walked::Outcome::kUntrusted:
            return RefuseStep(path, walked.link ? "link" : "folder", walked.at, walked.why);
        case Walked::Outcome::kBadLink:
            return RefuseStep(path, "link", walked.at, walked.why);
    }
    return RefuseStep(path, "step", walked.at, "it cannot be examined");
}

}  // namespace

const char* SystemPolicyPath() { return "/etc/quelthavenvorn/policy"; }

bool IsFullPolicyPath(const char* value) { return value[0] == '/'; }

std::uint32_t ReadPolicyFile(const char* path, char* text, std::size_t size, bool* present) {
    std::string walked;
    const std::uint32_t status = Walk(path, &walked, present);
    if (status != VORN_OK || !*present) return status;
    const char* resolved = walked.c_str();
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
