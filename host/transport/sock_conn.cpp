/*
 * sock_conn.cpp - what the socket transports share.
 */
#include "transport/sock_conn.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

void sock_conn_init(sock_conn *s, const conn_ops *ops, const char *kind, int fd, uint32_t watch_in)
{
    conn_init(s, ops, kind);
    s->fd = fd;
    s->watch_in = watch_in;
}

int sock_conn_watch(sock_conn *s, fd_handler h)
{
    if (events_add(s->fd, s->watch_in, h, s) != 0)
        return -1;
    s->watching = s->watch_in;
    return 0;
}

/* Watch for room only while something waits. */
static void rewatch(sock_conn *s)
{
    if (s->watching == 0)
        return;
    int waiting = !s->wire.empty() || !s->packets.empty();
    uint32_t want = s->watch_in | (waiting ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    if (want != s->watching && events_change(s->fd, want) == 0)
        s->watching = want;
}

/* Send one packet. Returns 1 when it went, 0 when the socket has no room
 * now, -1 when the peer has gone. */
static int send_packet(int fd, const char *p, size_t n)
{
    for (;;) {
        if (::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
            return 1;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

/* Write what waits on a packet socket: the whole packets, then wire's
 * bytes in packets of at most packet_max. Returns -1 when the peer has
 * gone. */
static int flush_packets(sock_conn *s)
{
    while (!s->packets.empty()) {
        int rc = send_packet(s->fd, s->packets.front().data(), s->packets.front().size());
        if (rc <= 0)
            return rc;
        s->packets.pop_front();
    }
    size_t head = s->packet_type != 0 ? 1 : 0;
    std::string packet;
    while (!s->wire.empty()) {
        size_t n = std::min(s->wire.size(), s->packet_max - head);
        packet.assign(head, s->packet_type);
        packet.append(s->wire, 0, n);
        int rc = send_packet(s->fd, packet.data(), packet.size());
        if (rc <= 0)
            return rc;
        s->wire.erase(0, n);
    }
    return 0;
}

void sock_conn_flush(conn *c)
{
    sock_conn *s = static_cast<sock_conn *>(c);
    if (s->gone)
        return;
    int rc = s->packet_max != 0 ? flush_packets(s) : conn_send_wire(s->fd, &s->wire, 1);
    if (rc < 0)
        conn_lost(s, errno);
    else
        rewatch(s);
}

size_t sock_conn_pending(const conn *c) { return static_cast<const sock_conn *>(c)->wire.size(); }

void sock_conn_packet(sock_conn *s, const std::string &packet) { s->packets.push_back(packet); }

void sock_conn_close(sock_conn *s)
{
    if (s->watching != 0)
        events_remove(s->fd);
    s->watching = 0;
    if (s->fd != -1)
        close(s->fd);
    s->fd = -1;
}
