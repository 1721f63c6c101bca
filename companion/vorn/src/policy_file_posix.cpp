// The policy file on POSIX systems: trusted only when root owns it, every
// folder on the way to it and every link followed there, and none of the
// folders may be written by anyone else, so that no other user can change,
// swap, remove or redirect it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

constexpr int kMaxLinks = 40;  // as the kernel allows on one path

// The components of path after the last one of *pending, in the order to
// walk them: *pending is a stack, its next component last.
void PushComponents(const std::string& path, std::vector<std::string>* pending) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    pending->insert(pending->end(), parts.rbegin(), parts.rend());
}

std::uint32_t RefuseStep(const char* path, const char* what, const std::string& step, const char* why) {
    VORN_LOG(kLogError, "custody policy file %s refused: its %s %s may not be trusted (%s); no key store is opened",
             path, what, step.c_str(), why);
    return VORN_E_CUSTODY_POLICY;
}

// Walks path from the root one component at a time, as the kernel does, and
// checks each folder before looking into it and each link before following
// it. Resolving first and checking what it led to would follow a link that
// another user owns, or that lies in a folder he may write, unchecked: he
// could point it at any other root-owned folder. *resolved receives the
// path with no link left; *present is false when a component is missing.
std::uint32_t Walk(const char* path, std::string* resolved, bool* present) {
    *present = false;
    std::vector<std::string> pending;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return RefuseStep(path, "folder", ".", std::strerror(errno));
        PushComponents(std::string(cwd) + "/" + path, &pending);
    } else {
        PushComponents(path, &pending);
    }
    std::string at = "/";
    struct stat info;
    if (::stat("/", &info) != 0) return RefuseStep(path, "folder", at, "it cannot be examined");
    if (const char* why = Untrusted(info)) return RefuseStep(path, "folder", at, why);
    int links = 0;
    while (!pending.empty()) {
        const std::string part = pending.back();
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            at.resize(std::max<std::size_t>(at.find_last_of('/'), 1));  // checked on the way down
            continue;
        }
        const std::string next = at == "/" ? at + part : at + "/" + part;
        if (::lstat(next.c_str(), &info) != 0) {
            if (errno == ENOENT) return VORN_OK;
            return RefuseStep(path, "step", next, std::strerror(errno));
        }
        if (S_ISLNK(info.st_mode)) {
            // Its folder was checked; only its owner may still change where it points (a sticky folder).
            if (info.st_uid != 0) return RefuseStep(path, "link", next, "root does not own it");
            if (++links > kMaxLinks) return RefuseStep(path, "link", next, "too many links");
            char target[PATH_MAX];
            const ssize_t length = ::readlink(next.c_str(), target, sizeof target - 1);
            if (length <= 0) return RefuseStep(path, "link", next, "it cannot be read");
            target[length] = '\0';
            PushComponents(target, &pending);
            if (target[0] == '/') at = "/";
            continue;
        }
        if (pending.empty()) {
            *resolved = next;
            *present = true;
            return VORN_OK;
        }
        if (!S_ISDIR(info.st_mode)) return RefuseStep(path, "step", next, "it is not a folder");
        if (const char* why = Untrusted(info)) return RefuseStep(path, "folder", next, why);
        at = next;
    }
    *resolved = at;  // the path ends in a folder, which the open refuses
    *present = true;
    return VORN_OK;
}

}  // namespace

const char* SystemPolicyPath() { return "/etc/quelthavenvorn/policy"; }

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
