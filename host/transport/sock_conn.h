/*
 * sock_conn.h - a connection over one socket, the part its transports share:
 * the descriptor, the bytes waiting for it, watching it for room only while
 * bytes wait, writing what waits, and closing. Telnet callers, the relays of
 * the SSH and web processes and the console socket are made of it; each
 * transport adds its protocol.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_SOCK_CONN_H
#define HOST_TRANSPORT_SOCK_CONN_H

#include "base/events.h"
#include "transport/transport.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

struct sock_conn : conn {
    int fd;
    std::string wire;                /* encoded bytes waiting for the socket */
    size_t packet_max;               /* 0: a stream socket; else each send is one packet of at most this */
    char packet_type;                /* with packets: the byte that begins each packet of wire's bytes, 0 for none */
    std::deque<std::string> packets; /* with packets: whole packets that go before wire */
    uint32_t watch_in;               /* what the socket is watched for besides room */
    uint32_t watching;               /* what it is registered for now; 0 while not watched */
};

/* Fill the fields every sock_conn shares. watch_in is EPOLLIN, with
 * EPOLLRDHUP for a caller's TCP socket (a half-close is a hang-up). */
void sock_conn_init(sock_conn *s, const conn_ops *ops, const char *kind, int fd, uint32_t watch_in);
/* Start watching the socket, handler h getting s as its context. Returns 0,
 * or -1 with errno set. */
int sock_conn_watch(sock_conn *s, fd_handler h);
/* The flush and pending operations of every sock_conn: write what waits as
 * far as the socket takes it now (gone is set when the peer has gone), and
 * what still waits. */
void sock_conn_flush(conn *c);
size_t sock_conn_pending(const conn *c);
/* Queue one whole packet, to go before the bytes in wire. */
void sock_conn_packet(sock_conn *s, const std::string &packet);
/* Stop watching the socket and close it; the transport frees s. */
void sock_conn_close(sock_conn *s);

#endif
