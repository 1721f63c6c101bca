#include "home/socket.h"

#include <limits.h>
#include <pg_config_manual.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "home/client.h"
#include "home/hosts.h"
#include "custody/path_walk_posix.h"
#include "services.h"
#include "vorn.h"

namespace vorn {
namespace {

constexpr uid_t kNoServer = static_cast<uid_t>(-1);
// libpq's port when none is given anywhere.
constexpr const char kDefaultPort[] = "5432";

struct Accounts {
    uid_t user;
    uid_t server;  // the owner of the socket in the folder, kNoServer when there is none
};

bool Trusted(uid_t owner, const Accounts& accounts) {
    return owner == 0 || owner == accounts.user || (accounts.server != kNoServer && owner == accounts.server);
}

// Why a folder on the way is not safe to find the server in, or null.
const char* Fault(const struct stat& info, const Accounts& accounts, bool socketFolder) {
    if (!S_ISDIR(info.st_mode)) return "it is not a folder";
    if (!Trusted(info.st_uid, accounts)) return "its owner is neither root, this user nor the server's account";
    // In a sticky folder only an entry's owner may rename or remove it, and
    // the entry below is checked next; in the socket folder itself anyone
    // could put a socket whenever the server's is gone.
    const bool sticky = !socketFolder && (info.st_mode & S_ISVTX) != 0;
    if ((info.st_mode & S_IWOTH) != 0 && !sticky) return "others may write it";
    // A server of an account of its own may share its folders with its group
    // (Debian's /var/run/postgresql); a folder of root or of this user may not.
    const bool serversOwn = accounts.server != kNoServer && accounts.server != 0 &&
                            accounts.server != accounts.user && info.st_uid == accounts.server;
    if ((info.st_mode & S_IWGRP) != 0 && !sticky && !serversOwn) return "its group may write it";
    return nullptr;
}

std::uint32_t Refuse(const char* shown, const std::string& folder, const std::string& at, const struct stat* info,
                     const char* why) {
    if (info != nullptr) {
        VORN_LOG(kLogError, "key ring home %s: socket folder %s refused before any connection: %s (owner uid %u, "
                            "mode %04o): %s", shown, folder.c_str(), at.c_str(), static_cast<unsigned>(info->st_uid),
                 static_cast<unsigned>(info->st_mode & 07777), why);
    } else {
        VORN_LOG(kLogError, "key ring home %s: socket folder %s refused before any connection: %s: %s", shown,
                 folder.c_str(), at.c_str(), why);
    }
    return VORN_E_HOME_UNREACHABLE;
}

// Follows folder from the root one name at a time, so that every folder and
// link the connection would pass is judged, the socket folder itself last.
std::uint32_t CheckFolder(const char* shown, const std::string& folder, const Accounts& accounts) {
    const Walked walked = WalkPath(folder, [&accounts](const struct stat& info, bool link) -> const char* {
        if (!link) return Fault(info, accounts, false);
        return Trusted(info.st_uid, accounts) ? nullptr
                                              : "a link whose owner is neither root, this user nor the server's account";
    });
    switch (walked.outcome) {
        case Walked::Outcome::kReached:
            if (const char* fault = Fault(walked.info, accounts, true)) {
                return Refuse(shown, folder, walked.at, &walked.info, fault);
            }
            return VORN_OK;
        case Walked::Outcome::kMissing:
            return Refuse(shown, folder, walked.at, nullptr, std::strerror(walked.error));
        case Walked::Outcome::kNotFolder:
            return Refuse(shown, folder, walked.at, &walked.info, "it is not a folder");
        case Walked::Outcome::kUntrusted:
        case Walked::Outcome::kBadLink:
            return Refuse(shown, folder, walked.at, &walked.info, walked.why);
    }
    return Refuse(shown, folder, walked.at, nullptr, "it cannot be examined");
}

}  // namespace

std::uint32_t CheckSocketFolders(const char* home) {
    const std::vector<HomeHost> hosts = HostsOf(home);
    char shown[256];
    DescribeHome(home, shown, sizeof shown);
    for (const HomeHost& named : hosts) {
        if (named.byAddress) continue;  // TCP to a numeric address
        const std::string folder = named.host.empty() ? DEFAULT_PGSOCKET_DIR : named.host;
        if (folder.empty()) continue;
        if (folder[0] == '@') {
            VORN_LOG(kLogError, "key ring home %s: abstract socket %s refused before any connection: any user may "
                                "listen on it", shown, folder.c_str());
            return VORN_E_HOME_UNREACHABLE;
        }
        if (folder[0] != '/') continue;  // a host name: TCP
        const std::string port = named.port.empty() ? kDefaultPort : named.port;
        Accounts accounts{::geteuid(), kNoServer};
        struct stat listening;
        if (::stat((folder + "/.s.PGSQL." + port).c_str(), &listening) == 0 && S_ISSOCK(listening.st_mode)) {
            accounts.server = listening.st_uid;
        }
        const std::uint32_t status = CheckFolder(shown, folder, accounts);
        if (status != VORN_OK) return status;
    }
    return VORN_OK;
}

}  // namespace vorn
