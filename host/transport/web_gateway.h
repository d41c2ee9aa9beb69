/*
 * web_gateway.h - the gateway process of the web transport: libwebsockets
 * serves the page and the WebSockets, and relays each caller over a
 * socket of its own to the host. What travels on the sockets:
 *
 *   control socket, gateway to host: GW_READY, GW_FAILED + reason,
 *     GW_CALLER + "ADDR\nADDR:PORT" with the caller's socket attached,
 *     GW_LOG + a line for the host's log, GW_LOG_FROM + "ADDR\n" + a line
 *     about a caller from ADDR (the host's per-address budget applies),
 *     GW_REFUSED + the reason of a connection the gateway turned away
 *     (for the host's count);
 *   control socket, host to gateway: GW_STOP (take no new callers),
 *     GW_STATS + the room's data for /api/stats, GW_METRICS + the text of
 *     /metrics (each the whole of it, which the gateway keeps and serves
 *     until the next);
 *   a caller's socket, gateway to host: CALLER_TYPED + bytes,
 *     CALLER_SIZE + width and height (2 bytes each, high byte first),
 *     CALLER_TYPE + the terminal type, CALLER_LOST (the browser stopped
 *     answering: its network went away) just before the socket closes;
 *   a caller's socket, host to gateway: the bytes for the terminal.
 *
 * All of them are SOCK_SEQPACKET, so each message is one packet.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_WEB_GATEWAY_H
#define HOST_TRANSPORT_WEB_GATEWAY_H

#include <cstdint>
#include <string>
#include <vector>

/* What the gateway serves, and where. */
struct web_settings {
    std::string addr;
    int port;                         /* 0: any free port */
    std::vector<std::string> origins; /* empty: the page's own origin only */
    std::vector<std::string> names;   /* the names browsers reach the server by */
    int max_per_ip, max_per_net;      /* connections open at once from one address, one network */
    int64_t dead_ms;                  /* a browser silent this long (pings unanswered) is gone; 0: never */
    std::string cert, key;            /* both empty: plain HTTP */
    std::string root;                 /* the page's files, ending in '/' */
    std::vector<std::string> metrics_from; /* the addresses that may read /metrics */
};

enum : char {
    GW_READY = 'R',
    GW_FAILED = 'E',
    GW_CALLER = 'C',
    GW_LOG = 'L',
    GW_LOG_FROM = 'F',
    GW_STOP = 'Q',
    GW_STATS = 'J',
    GW_METRICS = 'M',
    GW_REFUSED = 'N',
    CALLER_TYPED = 'D',
    CALLER_SIZE = 'S',
    CALLER_TYPE = 'T',
    CALLER_LOST = 'X',
};

/* The reasons of GW_REFUSED: too many connections from the address, or
 * from its network, or no descriptor left to take one. */
constexpr const char *WEB_REFUSED_ADDRESS = "web_per_address";
constexpr const char *WEB_REFUSED_NETWORK = "web_per_network";
constexpr const char *WEB_REFUSED_DESCRIPTORS = "web_out_of_descriptors";

/* The largest WebSocket message a caller may send. */
constexpr size_t WEB_MAX_MESSAGE = 64 * 1024;
/* The largest packet either side sends on a caller's socket. */
constexpr size_t WEB_MAX_PACKET = 16 * 1024;
/* The largest text of the board the host sends the gateway: a bigger one
 * is not sent, and the gateway serves the last it had. */
constexpr size_t WEB_MAX_BOARD = 128 * 1024;

/* Run the gateway on the listening socket until the host has gone and its
 * callers have left; never returns. */
[[noreturn]] void web_gateway_run(const web_settings &s, int control_fd, int listen_fd);

#endif
