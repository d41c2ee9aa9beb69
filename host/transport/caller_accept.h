/*
 * caller_accept.h - taking callers from a TCP listening socket, the step
 * every TCP way in (telnet, RLogin, SSH) shares. A connection from an
 * address --proxy-from lists is held in the event loop until its PROXY
 * header (proxy_header.h) is whole, read to its last byte and not one byte
 * further, then handed on with the caller's address the header gives; a
 * listed proxy's connection without a good header within the time to log
 * in is closed and logged. Any other connection is handed on at once with
 * its own address: a PROXY header from it is the caller's bytes like any.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_CALLER_ACCEPT_H
#define HOST_TRANSPORT_CALLER_ACCEPT_H

#include <cstddef>
#include <string>

/* What a way in does with a caller: its non-blocking socket, and the
 * caller's address alone and with its port. */
typedef void (*caller_taker)(int fd, const std::string &addr, const std::string &peer);

/* Connections from proxies held for their header at once, over every way
 * in; one more is closed at once. */
constexpr size_t PROXY_HELD_MAX = 256;

/* Listen on addr:port (port 0: any free port) and hand every caller that
 * comes to take; kind names the way in in the log. Returns the listening
 * fd with its port in *bound_port, or -1 with why. */
int accept_listen(const std::string &addr, int port, const char *kind, caller_taker take, int *bound_port,
                  std::string *why);

/* Stop listening on *fd (nothing when it is -1): close its connections
 * that wait for their header, then the socket. Returns whether it was
 * listening. */
int accept_unlisten(int *fd);

/* Whether addr is a proxy's that --proxy-from lists. */
int caller_from_proxy(const std::string &addr);

#endif
