/*
 * net.h - TCP sockets for the transports that take callers from the
 * network: the listening socket, and accepting a caller with its address.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_NET_H
#define HOST_TRANSPORT_NET_H

#include <cstdint>
#include <string>

/* Listen on addr:port (port 0: any free port). Returns the non-blocking fd
 * and the port it is bound to, or -1 with a message for the operator in
 * why. */
int net_listen(const std::string &addr, int port, int *bound_port, std::string *why);

/* Accept one caller: a non-blocking fd, with the caller's address alone and
 * with its port, watched for a network that goes away (net_watch_peer,
 * after --dead-peer). Returns -1 when none is waiting. */
int net_accept(int listen_fd, std::string *addr, std::string *peer);

/* Set up a caller's TCP socket: keys go out at once (no Nagle delay), and
 * a fixed send buffer keeps what waits for a slow caller in our own,
 * bounded buffers rather than in an ever larger kernel one. */
void net_tune_caller(int fd);

/* Have the kernel end a connection whose peer has not answered for dead_ms
 * (0: never): TCP keepalive probes while it is idle, and a limit on how
 * long what was sent may stay unacknowledged. Its reads and writes then
 * fail with ETIMEDOUT. */
void net_watch_peer(int fd, int64_t dead_ms);

#endif
