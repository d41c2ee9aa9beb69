/*
 * web_gateway.h - the gateway process of the web transport: libwebsockets
 * serves the page and the WebSockets, and relays each caller over a
 * socket of its own to the host. What travels on the sockets:
 *
 *   control socket, gateway to host: GW_READY, GW_FAILED + reason,
 *     GW_CALLER + "ADDR\nADDR:PORT" with the caller's socket attached,
 *     GW_LOG + a line for the host's log;
 *   control socket, host to gateway: GW_STOP (take no new callers);
 *   a caller's socket, gateway to host: CALLER_TYPED + bytes,
 *     CALLER_SIZE + width and height (2 bytes each, high byte first),
 *     CALLER_TYPE + the terminal type;
 *   a caller's socket, host to gateway: the bytes for the terminal.
 *
 * All of them are SOCK_SEQPACKET, so each message is one packet.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_WEB_GATEWAY_H
#define HOST_TRANSPORT_WEB_GATEWAY_H

#include <string>
#include <vector>

/* What the gateway serves, and where. */
struct web_settings {
    std::string addr;
    int port;                         /* 0: any free port */
    std::vector<std::string> origins; /* empty: the page's own origin only */
    std::string cert, key;            /* both empty: plain HTTP */
    std::string root;                 /* the page's files, ending in '/' */
};

enum : char {
    GW_READY = 'R',
    GW_FAILED = 'E',
    GW_CALLER = 'C',
    GW_LOG = 'L',
    GW_STOP = 'Q',
    CALLER_TYPED = 'D',
    CALLER_SIZE = 'S',
    CALLER_TYPE = 'T',
};

/* The largest WebSocket message a caller may send. */
constexpr size_t WEB_MAX_MESSAGE = 64 * 1024;
/* The largest packet either side sends on a caller's socket. */
constexpr size_t WEB_MAX_PACKET = 16 * 1024;

/* Run the gateway on the listening socket until the host has gone and its
 * callers have left; never returns. */
[[noreturn]] void web_gateway_run(const web_settings &s, int control_fd, int listen_fd);

#endif
