/*
 * net.cpp - listening and accepting.
 */
#include "transport/net.h"

#include "base/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

// Opens listening TCP sockets, accepts callers on them and sets the kernel options their
// connections run with. The listening side tries each address the resolver gives until one both
// binds and listens, then reads the port back from the socket, so a request for port 0 reports the
// real one. Accepting puts the dead-peer watch on the new socket and turns its address into text;
// tuning the send side is a separate call, which the transport makes once it keeps the caller. No
// state is held here between calls.
int net_listen(const std::string &addr, int port, int *bound_port, std::string *why)
{
    std::string where = addr + ":" + std::to_string(port);
    std::string service = std::to_string(port);
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    struct addrinfo *res;
    int rc = getaddrinfo(addr.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) {
        *why = "cannot listen on " + where + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    int err = 0;
    for (struct addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
        // Both flags are set as the socket is made, so there is no moment when a child process
        // could inherit it.
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd == -1) {
            err = errno;
            continue;
        }
        int one = 1;
        // This must come before bind, which could otherwise fail after a restart while old
        // connections on the port linger in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, 16) == 0)
            break;
        // Saved before close can change errno; after several failures the message gives the last
        // one.
        err = errno;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    if (fd == -1) {
        *why = "cannot listen on " + where + ": " + strerror(err);
        return -1;
    }
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&ss), &len);
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    getnameinfo(reinterpret_cast<struct sockaddr *>(&ss), len, host, sizeof host, serv, sizeof serv,
                NI_NUMERICHOST | NI_NUMERICSERV);
    *bound_port = atoi(serv);
    return fd;
}

int net_accept(int listen_fd, std::string *addr, std::string *peer)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    int fd = accept4(listen_fd, reinterpret_cast<struct sockaddr *>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd == -1)
        return -1;
    // Done before the address is looked up, so that both returns below hand out a watched socket.
    net_watch_peer(fd, options().dead_peer_ms);
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const struct sockaddr *>(&ss), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        *addr = *peer = "?";
        return fd;
    }
    *addr = host;
    *peer = std::string(host) + ":" + serv;
    return fd;
}

void net_tune_caller(int fd)
{
    int one = 1, sndbuf = 32 * 1024;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
}

void net_watch_peer(int fd, int64_t dead_ms)
{
    if (dead_ms <= 0)
        return;
    /* Probes from half the time on. What was sent may stay unanswered for
     * seven eighths of it, so that a caller whose network goes away just
     * before a send is hung up within the time too. */
    int seconds = static_cast<int>((dead_ms + 999) / 1000);
    // For 60000 ms: idle 30 s, then 6 probes 5 s apart, 60 s in all. The floor of 1 is there
    // because the kernel refuses 0 for either time.
    int one = 1, idle = seconds / 2 > 0 ? seconds / 2 : 1, interval = seconds / 12 > 0 ? seconds / 12 : 1, count = 6;
    // For 60000 ms this is 60000 - 7500 = 52500 ms.
    unsigned int user_timeout = static_cast<unsigned int>(dead_ms - dead_ms / 8);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
}
