// The rights a PKCS#11 module file and its folders must have before the
// custody loads it. Only root and the user may have written any of them:
// no other owner, and no group or other write bit (a group-writable folder
// is refused even when the group is the user's own, and a sticky folder such
// as /tmp too, since another user may still add a file there).
#include "custody/module_rights.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "services.h"
#include "vorn.h"

namespace vorn {
namespace {

// Why info is not safe to load from, or null when it is.
const char* Fault(const struct stat& info, uid_t user, bool folder) {
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
        return folder ? "it is not a folder" : "it is not a regular file";
    }
    if (info.st_uid != 0 && info.st_uid != user) return "its owner is neither root nor this user";
    if ((info.st_mode & S_IWOTH) != 0) return "others may write it";
    if ((info.st_mode & S_IWGRP) != 0) return "its group may write it";
    return nullptr;
}

}  // namespace

std::uint32_t CheckModuleRights(const char* path, std::string* resolved) {
    if (path[0] != '/') {
        VORN_LOG(kLogError,
                 "PKCS#11 module-path %s refused: a relative path names another file from every current folder; "
                 "give an absolute path, or a module registered with p11-kit by module-name=",
                 path);
        return VORN_E_CUSTODY_MODULE_RIGHTS;
    }
    char* real = ::realpath(path, nullptr);
    if (real == nullptr) {
        VORN_LOG(kLogError, "PKCS#11 module %s cannot be loaded: %s", path, std::strerror(errno));
        return VORN_E_CUSTODY_MODULE;
    }
    resolved->assign(real);
    std::free(real);
    const uid_t user = ::geteuid();
    // The file, then each folder above it; the resolved path holds no link,
    // so lstat sees what the load will open.
    std::string current = *resolved;
    bool folder = false;
    for (;;) {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0) {
            VORN_LOG(kLogError, "PKCS#11 module %s refused: %s cannot be examined: %s", resolved->c_str(),
                     current.c_str(), std::strerror(errno));
            return VORN_E_CUSTODY_MODULE_RIGHTS;
        }
        const char* fault = Fault(info, user, folder);
        if (fault != nullptr) {
            if (folder) {
                VORN_LOG(kLogError, "PKCS#11 module %s refused: its folder %s (owner uid %u, mode %04o): %s",
                         resolved->c_str(), current.c_str(),
                         static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_mode & 07777), fault);
            } else {
                VORN_LOG(kLogError, "PKCS#11 module file %s refused (owner uid %u, mode %04o): %s",
                         resolved->c_str(), static_cast<unsigned>(info.st_uid),
                         static_cast<unsigned>(info.st_mode & 07777), fault);
            }
            return VORN_E_CUSTODY_MODULE_RIGHTS;
        }
        if (current == "/") return VORN_OK;
        const std::size_t slash = current.find_last_of('/');
        current.resize(slash == 0 ? 1 : slash);
        folder = true;
    }
}

}  // namespace vorn
