/*
 * net.h - TCP sockets for the transports that take callers from the
 * network: the listening socket, and accepting a caller with its address.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_NET_H
#define HOST_TRANSPORT_NET_H

#include <string>

/* Listen on addr:port (port 0: any free port). Returns the non-blocking fd
 * and the port it is bound to, or -1 with a message for the operator in
 * why. */
int net_listen(const std::string &addr, int port, int *bound_port, std::string *why);

/* Accept one caller: a non-blocking fd, with the caller's address alone and
 * with its port. Returns -1 when none is waiting. */
int net_accept(int listen_fd, std::string *addr, std::string *peer);

#endif
