/*
 * tcp_connect.cpp - a plain TCP connection from the test to a listener.
 */
#include "tcp_connect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Makes an IPv4 connection by parsing both addresses before a socket exists, so that a bad one
// leaves nothing to close, and by closing the socket when bind or connect fails.
int tcp_connect(int port, const std::string &source, const std::string &host)
{
    // Zeroed, so the source port stays 0 and bind lets the kernel choose one.
    struct sockaddr_in from {}, to {};
    from.sin_family = to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1 ||
        (!source.empty() && inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1))
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1)
        return -1;
    if ((!source.empty() && bind(fd, reinterpret_cast<struct sockaddr *>(&from), sizeof from) != 0) ||
        connect(fd, reinterpret_cast<struct sockaddr *>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
