#include "home_socket.h"

#include <libpq-fe.h>
#include <limits.h>
#include <pg_config_manual.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "home_client.h"
#include "services.h"
#include "vorn.h"

namespace vorn {
namespace {

constexpr int kMaxLinks = 40;  // the kernel's own bound on the links of one path
constexpr uid_t kNoServer = static_cast<uid_t>(-1);
// libpq's port when none is given anywhere.
constexpr const char kDefaultPort[] = "5432";

struct Accounts {
    uid_t user;
    uid_t server;  // the owner of the socket in the folder, kNoServer when there is none
};

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type comma = list.find(',', start);
        parts.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

std::string Value(const PQconninfoOption* options, const char* keyword) {
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (std::strcmp(option->keyword, keyword) == 0) return option->val != nullptr ? option->val : "";
    }
    return "";
}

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

// Pushes the components of path onto rest so that the first is taken next.
void PushComponents(const std::string& path, std::vector<std::string>* rest) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) rest->push_back(*part);
}

// Walks folder from the root one name at a time, following each link
// itself, so that every folder and link the connection would pass is seen.
std::uint32_t CheckFolder(const char* shown, const std::string& folder, const Accounts& accounts) {
    std::vector<std::string> rest;
    PushComponents(folder, &rest);
    std::string at = "/";
    struct stat info;
    if (::lstat("/", &info) != 0) return Refuse(shown, folder, "/", nullptr, std::strerror(errno));
    if (const char* fault = Fault(info, accounts, false)) return Refuse(shown, folder, "/", &info, fault);
    int links = 0;
    while (!rest.empty()) {
        const std::string name = rest.back();
        rest.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            // at holds no link, so its parent is the one the kernel takes.
            const std::string::size_type slash = at.find_last_of('/');
            at.resize(slash == 0 ? 1 : slash);
            continue;
        }
        const std::string next = at == "/" ? "/" + name : at + "/" + name;
        if (::lstat(next.c_str(), &info) != 0) {
            return Refuse(shown, folder, next, nullptr, std::strerror(errno));
        }
        if (S_ISLNK(info.st_mode)) {
            if (!Trusted(info.st_uid, accounts)) {
                return Refuse(shown, folder, next, &info,
                              "a link whose owner is neither root, this user nor the server's account");
            }
            char target[PATH_MAX];
            const ssize_t length = ::readlink(next.c_str(), target, sizeof target - 1);
            if (length <= 0 || ++links > kMaxLinks) {
                return Refuse(shown, folder, next, &info, length <= 0 ? "the link cannot be read" : "too many links");
            }
            target[length] = '\0';
            if (target[0] == '/') at = "/";
            PushComponents(target, &rest);
            continue;
        }
        if (const char* fault = Fault(info, accounts, false)) return Refuse(shown, folder, next, &info, fault);
        at = next;
    }
    if (::lstat(at.c_str(), &info) != 0) return Refuse(shown, folder, at, nullptr, std::strerror(errno));
    if (const char* fault = Fault(info, accounts, true)) return Refuse(shown, folder, at, &info, fault);
    return VORN_OK;
}

}  // namespace

std::uint32_t CheckSocketFolders(const char* home) {
    PQconninfoOption* options = PQconninfoParse(home, nullptr);
    if (options == nullptr) return VORN_OK;  // CheckHomeText refuses it
    std::string hosts = Value(options, "host");
    std::string addresses = Value(options, "hostaddr");
    std::string ports = Value(options, "port");
    PQconninfoFree(options);
    // What the string leaves out libpq takes from PGHOST, PGPORT and the service of PGSERVICE.
    PQconninfoOption* defaults = PQconndefaults();
    if (defaults != nullptr) {
        if (hosts.empty() && addresses.empty()) {
            hosts = Value(defaults, "host");
            addresses = Value(defaults, "hostaddr");
        }
        if (ports.empty()) ports = Value(defaults, "port");
        PQconninfoFree(defaults);
    }
    const std::vector<std::string> hostList = Split(hosts);
    const std::vector<std::string> addressList = Split(addresses);
    const std::vector<std::string> portList = Split(ports);
    char shown[256];
    DescribeHome(home, shown, sizeof shown);
    for (std::size_t i = 0; i < hostList.size(); ++i) {
        if (i < addressList.size() && !addressList[i].empty()) continue;  // TCP to a numeric address
        const std::string folder = hostList[i].empty() ? DEFAULT_PGSOCKET_DIR : hostList[i];
        if (folder.empty()) continue;
        if (folder[0] == '@') {
            VORN_LOG(kLogError, "key ring home %s: abstract socket %s refused before any connection: any user may "
                                "listen on it", shown, folder.c_str());
            return VORN_E_HOME_UNREACHABLE;
        }
        if (folder[0] != '/') continue;  // a host name: TCP
        std::string port = portList.size() == 1 ? portList[0] : (i < portList.size() ? portList[i] : "");
        if (port.empty()) port = kDefaultPort;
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
