/*
 * web_gateway_io.cpp - the gateway's messages to the host, its log lines
 * (which the host writes), and the addresses of its sockets.
 */
#include "transport/web_gateway_io.h"

#include "base/fd_pass.h"
#include "transport/web_gateway.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

// Carries the gateway's events to the host as packets on gateway_control, each a kind byte
// followed by its body, and finds the numeric address of a socket's peer. The log functions and
// lws's error lines all end in send_control. A descriptor is attached unless fd_to_pass is -1, and
// the caller still closes its own copy, as on_established does.
void send_control(char kind, const std::string &body, int fd_to_pass)
{
    std::string packet = kind + body;
    fd_send(gateway_control, packet.data(), packet.size(), &fd_to_pass, fd_to_pass == -1 ? 0 : 1, 0);
}

void gw_log(const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 511 bytes is cut, as vsnprintf keeps the last byte for the NUL.
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    send_control(GW_LOG, text);
}

void gw_log_from(const std::string &addr, const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The newline marks where the address ends; the address is outside the 512-byte limit.
    send_control(GW_LOG_FROM, addr + "\n" + text);
}

void lws_emit(int level, const char *line)
{
    if (level & LLL_ERR) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        // Passed as an argument, so a percent sign in the line is not read as a format.
        gw_log("web server: %s", s.c_str());
    }
}

std::string peer_of(struct lws *wsi, std::string *addr)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    int fd = lws_get_socket_fd(wsi);
    // The numeric flags avoid a name lookup, which could stall the event loop.
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&ss), &len) != 0 ||
        getnameinfo(reinterpret_cast<struct sockaddr *>(&ss), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        *addr = "?";
        return "?";
    }
    *addr = host;
    return std::string(host) + ":" + serv;
}

/* The numeric address of a connected socket, "?" when it has none. */
std::string address_of(int fd)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    char host[NI_MAXHOST];
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&ss), &len) != 0 ||
        getnameinfo(reinterpret_cast<struct sockaddr *>(&ss), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) !=
            0)
        return "?";
    return host;
}

