// libpq on Windows reaches a host that is an absolute path ("C:\pg",
// "/pg", "\\srv\share") as a Unix-socket folder, and one that starts with
// '@' as an abstract socket. Who may put a socket in such a folder is a
// matter of its DACL and of every folder, junction and share on the way,
// which this build does not judge: such a host is refused, and a Windows
// host reaches its home over TCP, where TLS can prove the server.
#include "home/socket.h"

#include <cctype>
#include <string>
#include <vector>

#include "home/client.h"
#include "home/hosts.h"
#include "services.h"
#include "vorn.h"

namespace vorn {
namespace {

bool Separator(char c) { return c == '/' || c == '\\'; }

// libpq's is_unixsock_path for Windows.
bool SocketPath(const std::string& host) {
    if (host.empty()) return false;
    if (host[0] == '@' || Separator(host[0])) return true;
    return host.size() >= 3 && std::isalpha(static_cast<unsigned char>(host[0])) != 0 && host[1] == ':' &&
           Separator(host[2]);
}

}  // namespace

std::uint32_t CheckSocketFolders(const char* home) {
    const std::vector<HomeHost> hosts = HostsOf(home);
    char shown[256];
    DescribeHome(home, shown, sizeof shown);
    for (const HomeHost& named : hosts) {
        if (named.byAddress) continue;  // TCP to a numeric address
        const std::string& host = named.host;
        if (!SocketPath(host)) continue;  // a host name, or none (localhost): TCP
        if (host[0] == '@') {
            VORN_LOG(kLogError, "key ring home %s: abstract socket %s refused before any connection: any user may "
                                "listen on it", shown, host.c_str());
        } else {
            VORN_LOG(kLogError, "key ring home %s: socket folder %s refused before any connection: on Windows vorn "
                                "does not judge who may put a server's socket there; name the server by its host "
                                "name or address", shown, host.c_str());
        }
        return VORN_E_HOME_UNREACHABLE;
    }
    return VORN_OK;
}

}  // namespace vorn
