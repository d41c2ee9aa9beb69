/*
 * web.h - callers from a web browser: an HTTP server that hands out the
 * terminal page, and a WebSocket on the same address for each caller. The
 * WebSocket protocol is spoken by a gateway process (web_gateway.h), so
 * that the host's loop never waits on it nor parses a stranger's handshake;
 * each caller reaches the host as a socket of its own, passed over a
 * socketpair.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_WEB_H
#define HOST_TRANSPORT_WEB_H

#include "transport/transport.h"

#include <string>
#include <vector>

struct web_settings {
    std::string addr;
    int port;                         /* 0: any free port */
    std::vector<std::string> origins; /* empty: the page's own origin only */
    std::string cert, key;            /* both empty: plain HTTP */
    std::string root;                 /* the page's files; empty: the build's web/ */
};

/* Start the gateway and listen for browsers. Each caller goes to on_connect,
 * which starts it or turns it away. Call it before anything else opens
 * descriptors the gateway must not hold (the telnet socket, the event
 * loop). Returns 0 with the bound port, or -1 with the reason in why. */
int web_listen(const web_settings &s, void (*on_connect)(conn *c), int *bound_port, std::string *why);
/* Watch the gateway from the event loop; call once the loop is open. */
int web_watch(std::string *why);
/* Stop taking new callers; those on a line stay until they leave. */
void web_stop_listening();

#endif
