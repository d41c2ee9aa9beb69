/*
 * ws_client.h - a browser-side WebSocket caller for the tests and the
 * benchmarks: the opening handshake and the frames of a client, and a
 * caller that plays through a tn_client. For the latter a relay process
 * speaks WebSocket with the host on one side and passes plain bytes over a
 * socketpair on the other, so every fixture written for telnet callers
 * (login, the game's helpers) serves web callers unchanged. The relay sends
 * what the caller types as text messages and tells the terminal's type and
 * size at the start, as the page does.
 */
#ifndef TESTS_SUPPORT_WS_CLIENT_H
#define TESTS_SUPPORT_WS_CLIENT_H

#include "telnet_client.h"

#include <string>

/* The origin the host's own page has when it is reached at 127.0.0.1:port. */
std::string page_origin(int port);

/* Connect to 127.0.0.1:port (from the loopback address source, such as
 * 127.0.0.2, when given) and ask to upgrade path to a WebSocket, with the
 * given Origin header (none when empty) and Host header (127.0.0.1:port
 * when empty). Returns the blocking socket once
 * the host has accepted (101 with the right Sec-WebSocket-Accept), or -1;
 * response gets what the host answered either way (its status line and
 * headers, or "" when it closed without a word). */
int ws_open(int port, const std::string &origin, std::string *response, const std::string &path = "/ws",
            const std::string &source = "", const std::string &host = "");

/* One masked client frame. */
std::string ws_frame(int opcode, const std::string &payload, bool fin = true);
enum { WS_TEXT = 1, WS_BINARY = 2, WS_CLOSE = 8, WS_PING = 9, WS_PONG = 10 };

/* The host's frames, whatever way the bytes are cut. */
class ws_reader {
  public:
    void feed(const char *p, size_t n) { buf.append(p, n); }
    /* The next whole frame; false while none is whole yet. */
    bool next(int *opcode, std::string *payload);

  private:
    std::string buf;
};

/* Read frames from fd until a close frame or the end of the connection
 * within timeout_ms. Returns the close frame's status code, 0 for a close
 * without one or for the connection's end, -1 at the time-out. */
int ws_wait_close(int fd, int timeout_ms);

/* Make c a web caller of the host at 127.0.0.1:port (from source when
 * given): open the WebSocket with the page's own origin, tell the terminal's
 * type ("xterm-256color", the page's) and size (c.width and c.height), and
 * hand c the relay's end of the socketpair. */
bool ws_connect(tn_client &c, int port, const std::string &source = "");

#endif
