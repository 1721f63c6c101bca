// Ports of the loopback for the home's tests and benchmarks: one where
// nothing listens, and a black hole, a listener that takes every connection
// and never answers, as a server behind a firewall that drops its packets.
#ifndef QUELT_TESTS_LOOPBACK_POSIX_H
#define QUELT_TESTS_LOOPBACK_POSIX_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace homesupport {

// fd bound to a free port of the loopback; that port, or 0 when there is none.
inline int BindLoopback(int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// A free port of the loopback, where nothing listens: a connection there is refused at once.
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int port = BindLoopback(fd);
    ::close(fd);
    return port;
}

// libpq waits for its startup's answer there as long as connect_timeout
// lets it; closing the connections, at the end, ends every wait on them.
class BlackHole {
public:
    BlackHole() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const int port = BindLoopback(fd_);
        if (port != 0 && ::listen(fd_, 64) == 0) port_ = port;
        accepting_ = std::thread([this] {
            for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0;) {
                ++came_;
                clients_.push_back(client);
            }
        });
    }
    ~BlackHole() {
        ::shutdown(fd_, SHUT_RDWR);
        accepting_.join();
        ::close(fd_);
        for (const int client : clients_) ::close(client);
    }
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;

    int port() const { return port_; }  // 0 when no listener could be made
    int Came() const { return came_; }   // connections taken so far

private:
    int fd_;
    int port_ = 0;
    std::atomic<int> came_{0};
    std::vector<int> clients_;
    std::thread accepting_;
};

}  // namespace homesupport

#endif
