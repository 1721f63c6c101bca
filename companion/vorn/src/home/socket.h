// Which Unix-socket folders a home may be reached through. libpq offers the
// home's credentials (its password file, its peer identity) to whatever
// listens on the socket it is sent to, so a folder that another user may
// write is a folder where he may put a server of his own.
#ifndef VORN_HOME_SOCKET_H
#define VORN_HOME_SOCKET_H

#include <cstdint>

namespace vorn {

// Checks, before libpq connects, every socket folder home would use: each
// absolute host of its connection string, or, when it names no host, that
// of PGHOST or the service environment, else libpq's default folder. Each
// folder on the way, links followed, must be owned by root, this process's
// user or the server's own account (the owner of the socket the folder
// holds), and no one else may write it: neither others (a sticky folder
// above the socket folder excepted, where no one else may rename what lies
// below) nor a group (the server's own folders excepted, as Debian's
// /var/run/postgresql); every link on the way must be owned by one of them.
// An abstract socket (host=@NAME), which any user may take, is refused.
// On Windows (home/socket_win.cpp) every socket folder is refused, its
// rights unjudged: a Windows host reaches its home over TCP.
// VORN_OK, or VORN_E_HOME_UNREACHABLE with a log line naming the folder.
std::uint32_t CheckSocketFolders(const char* home);

}  // namespace vorn

#endif
