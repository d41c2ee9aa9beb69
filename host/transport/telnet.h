/*
 * telnet.h - telnet callers: the listening socket, the negotiation at
 * connect (WILL ECHO, WILL SGA, DO NAWS, DO TTYPE) and the telnet protocol
 * between a caller's socket and its conn.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_TELNET_H
#define HOST_TRANSPORT_TELNET_H

#include "transport/transport.h"

#include <string>

/* Listen for telnet callers on addr:port. Each connection goes to
 * on_connect, which starts it (ops->start) or turns it away (conn_refuse).
 * Returns 0 with the bound port, or -1 with the reason in why. */
int telnet_listen(const std::string &addr, int port, void (*on_connect)(conn *c), int *bound_port,
                  std::string *why);
/* Stop taking new callers. */
void telnet_stop_listening();

#endif
