// The servers a home's connection text names, as libpq reads them: its hosts
// with their addresses and ports, or, for what it leaves out, those of PGHOST,
// PGHOSTADDR, PGPORT and the service of PGSERVICE. The socket-folder checks
// of each platform judge them before libpq connects.
#ifndef VORN_HOME_HOSTS_H
#define VORN_HOME_HOSTS_H

#include <string>
#include <vector>

namespace vorn {

struct HomeHost {
    std::string host;  // as given: a name, a socket folder, "@name", or empty (libpq's default)
    bool byAddress;    // a numeric hostaddr goes with it: TCP, whatever host says
    std::string port;  // empty when none is given anywhere
};

// Empty for a text libpq does not parse (CheckHomeText refuses it).
std::vector<HomeHost> HostsOf(const char* home);

}  // namespace vorn

#endif
