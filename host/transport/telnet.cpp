/*
 * telnet.cpp - telnet callers: the listening socket, the negotiation at
 * connect (WILL ECHO, WILL SGA, DO NAWS, DO TTYPE) and the telnet layer
 * between a caller's socket and its conn.
 */
#include "base/log.h"
#include "base/options.h"
#include "core/core.h"
#include "transport/caller_accept.h"
#include "transport/listener.h"
#include "transport/net.h"
#include "transport/sock_conn.h"

#include <cerrno>
#include <cstring>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

static const telnet_telopt_t telopts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

/* A fixed send buffer keeps what waits for a slow caller in our own,
 * bounded buffers rather than in an ever larger kernel one. */
constexpr int SOCKET_SNDBUF = 32 * 1024;

/* The longest subnegotiation we take: a window size is 4 bytes and a
 * terminal type a few dozen. A longer one is dropped whole. */
constexpr size_t SUB_MAX = 512;

/* Where the incoming filter is in the telnet framing. */
enum frame_state { FR_DATA, FR_IAC, FR_VERB, FR_SUB, FR_SUB_IAC };

struct telnet_conn : sock_conn {
    telnet_t *tn;
    int cr_out;        /* the last byte written was a CR */
    int naws_seen, ttype_seen; /* negotiation settled, either way */
    frame_state frame; /* the incoming filter's place in the framing */
    unsigned char verb;
    std::string sub;   /* a subnegotiation held back until it is whole */
    size_t sub_len;    /* its length so far, when it is too long to hold */
    int in_recv;       /* libtelnet is working on the caller's bytes */
    unsigned char refused[256]; /* REFUSED_* bits: refusals already sent */
};

/* A WONT, or a DONT, for the option has been sent and its state has not
 * changed since. */
constexpr unsigned char REFUSED_WONT = 1, REFUSED_DONT = 2;

static int listen_fd = -1;
static int bound_port;
static transport_hooks hooks;

static telnet_conn *tc(conn *c) { return static_cast<telnet_conn *>(c); }

static void on_naws(telnet_conn *t, const char *b, size_t n)
{
    if (n < 4)
        return;
    int w = (static_cast<unsigned char>(b[0]) << 8) | static_cast<unsigned char>(b[1]);
    int h = (static_cast<unsigned char>(b[2]) << 8) | static_cast<unsigned char>(b[3]);
    if (w > 0)
        t->width = w;
    if (h > 0)
        t->height = h;
    t->naws_seen = 1;
}

/* libtelnet refuses a request for an option it does not take every time
 * the request comes. A refusal is sent once while the option's state has
 * not changed: a repeated request is not answered, so that a client that
 * sends one over and over cannot make us write without end. Returns 1 for
 * a refusal to leave out. */
static int repeated_refusal(telnet_conn *t, const char *p, size_t n)
{
    if (n != 3 || static_cast<unsigned char>(p[0]) != TELNET_IAC)
        return 0;
    unsigned char verb = static_cast<unsigned char>(p[1]), opt = static_cast<unsigned char>(p[2]);
    if (verb == TELNET_WILL || verb == TELNET_DO) {
        t->refused[opt] = 0;
        return 0;
    }
    unsigned char bit = verb == TELNET_WONT ? REFUSED_WONT : verb == TELNET_DONT ? REFUSED_DONT : 0;
    if (bit == 0)
        return 0;
    if (t->in_recv && (t->refused[opt] & bit))
        return 1;
    t->refused[opt] |= bit;
    return 0;
}

static void on_event(telnet_t *tn, telnet_event_t *ev, void *data)
{
    telnet_conn *t = static_cast<telnet_conn *>(data);
    int changed = 0;
    switch (ev->type) {
    case TELNET_EV_DATA:
        conn_deliver(t, ev->data.buffer, ev->data.size);
        break;
    case TELNET_EV_SEND:
        if (!repeated_refusal(t, ev->data.buffer, ev->data.size))
            t->wire.append(ev->data.buffer, ev->data.size);
        break;
    case TELNET_EV_WILL:
        if (ev->neg.telopt == TELNET_TELOPT_TTYPE)
            telnet_ttype_send(tn);
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (ev->sub.telopt == TELNET_TELOPT_NAWS) {
            on_naws(t, ev->sub.buffer, ev->sub.size);
            changed = 1;
        }
        break;
    case TELNET_EV_TTYPE:
        if (ev->ttype.cmd == TELNET_TTYPE_IS) {
            t->ansi = term_is_ansi(ev->ttype.name);
            t->ttype_seen = changed = 1;
        }
        break;
    case TELNET_EV_IAC:
        /* The telnet editing commands act like the keys they stand for. */
        if (ev->iac.cmd == TELNET_EC)
            conn_deliver(t, "\x7f", 1);
        else if (ev->iac.cmd == TELNET_EL)
            conn_deliver(t, "\x15", 1);
        break;
    case TELNET_EV_ERROR:
        log_event(t->log_line, "telnet error from %s: %s", t->peer.c_str(), ev->error.msg);
        t->gone = 1;
        break;
    default:
        break;
    }
    if (changed) {
        t->settled = t->naws_seen && t->ttype_seen;
        conn_changed(t);
    }
}

/* The caller's bytes on their way to libtelnet. Two things are done here
 * because libtelnet does not do them: a refusal of NAWS or TTYPE (IAC WONT,
 * for which it reports no event) settles that part of the negotiation, and
 * a subnegotiation longer than SUB_MAX is dropped whole and logged (past
 * its own buffer libtelnet would pass the rest on as typed data). Whatever
 * else comes is passed on as it is. */
static std::string filter_in(telnet_conn *t, const char *p, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        unsigned char b = static_cast<unsigned char>(p[i]);
        switch (t->frame) {
        case FR_DATA:
            if (b == TELNET_IAC)
                t->frame = FR_IAC;
            else
                out += static_cast<char>(b);
            break;
        case FR_IAC:
            if (b == TELNET_SB) {
                t->sub.assign("\xff\xfa");
                t->sub_len = 2;
                t->frame = FR_SUB;
                break;
            }
            out += static_cast<char>(TELNET_IAC);
            out += static_cast<char>(b);
            t->verb = b;
            t->frame = b >= TELNET_WILL && b <= TELNET_DONT ? FR_VERB : FR_DATA;
            break;
        case FR_VERB:
            if (t->verb == TELNET_WONT && b == TELNET_TELOPT_NAWS)
                t->naws_seen = 1;
            else if (t->verb == TELNET_WONT && b == TELNET_TELOPT_TTYPE)
                t->ttype_seen = 1;
            out += static_cast<char>(b);
            t->frame = FR_DATA;
            break;
        case FR_SUB:
        case FR_SUB_IAC:
            if (t->frame == FR_SUB_IAC && b == TELNET_SE) {
                if (t->sub_len <= SUB_MAX)
                    out += t->sub + static_cast<char>(TELNET_SE);
                else
                    log_event(t->log_line, "telnet: a subnegotiation of %zu bytes from %s dropped", t->sub_len + 1,
                              t->peer.c_str());
                t->sub.clear();
                t->frame = FR_DATA;
                break;
            }
            t->frame = t->frame == FR_SUB && b == TELNET_IAC ? FR_SUB_IAC : FR_SUB;
            if (++t->sub_len <= SUB_MAX)
                t->sub += static_cast<char>(b);
            else
                t->sub.clear();
            break;
        }
    }
    return out;
}

static void read_socket(telnet_conn *t)
{
    char buf[4096];
    ssize_t n = recv(t->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
        int settled = t->settled;
        std::string passed = filter_in(t, buf, static_cast<size_t>(n));
        t->in_recv = 1;
        telnet_recv(t->tn, passed.data(), passed.size());
        t->in_recv = 0;
        t->settled = t->naws_seen && t->ttype_seen;
        if (!settled && t->settled)
            conn_changed(t);
    } else if (n == 0) {
        t->gone = 1;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        conn_lost(t, errno);
    }
}

static void on_socket(int, uint32_t events, void *ctx)
{
    telnet_conn *t = static_cast<telnet_conn *>(ctx);
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP))
        read_socket(t);
    sock_conn_flush(t);
}

static void telnet_start(conn *c)
{
    telnet_conn *t = tc(c);
    sock_conn_watch(t, on_socket);
    telnet_negotiate(t->tn, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(t->tn, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(t->tn, TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(t->tn, TELNET_DO, TELNET_TELOPT_TTYPE);
}

static void telnet_write(conn *c, const char *p, size_t n, int text_mode)
{
    telnet_conn *t = tc(c);
    if (!text_mode) {
        t->cr_out = 0;
        telnet_send(t->tn, p, n);
        return;
    }
    /* A telnet line end is CR LF; a CR that is not followed by LF goes out as
     * CR NUL, decided when the next byte comes. */
    std::string nvt;
    nvt.reserve(n + 8);
    for (size_t i = 0; i < n; i++) {
        if (t->cr_out && p[i] != '\n')
            nvt += '\0';
        nvt += p[i];
        t->cr_out = p[i] == '\r';
    }
    telnet_send(t->tn, nvt.data(), nvt.size());
}

static void telnet_destroy(conn *c)
{
    telnet_conn *t = tc(c);
    telnet_free(t->tn);
    sock_conn_close(t);
    delete t;
}

static const conn_ops telnet_ops = {telnet_start, telnet_write, sock_conn_flush, sock_conn_pending, telnet_destroy,
                                    nullptr};

static void take_caller(int fd, const std::string &addr, const std::string &peer)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int sndbuf = SOCKET_SNDBUF;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);

    telnet_conn *t = new telnet_conn{};
    sock_conn_init(t, &telnet_ops, "telnet", fd, EPOLLIN | EPOLLRDHUP);
    t->peer = peer;
    t->addr = addr;
    t->tn = telnet_init(telopts, on_event, 0, t);
    hooks.connect(t);
}

static int telnet_listen(const transport_hooks &h, std::string *why)
{
    const endpoint &e = options().listen;
    listen_fd = net_listen(e.addr, e.port, &bound_port, why);
    if (listen_fd == -1)
        return -1;
    hooks = h;
    if (accept_callers(listen_fd, "telnet", take_caller) != 0) {
        *why = std::string("cannot watch the telnet socket: ") + strerror(errno);
        close(listen_fd);
        listen_fd = -1;
        return -1;
    }
    return 0;
}

static void telnet_announce()
{
    log_event(LOG_HOST, "%s listening on %s port %d with %d lines", HOST_VERSION, options().listen.addr.c_str(),
              bound_port, options().nlines);
}

static void telnet_stop_listening()
{
    if (listen_fd == -1)
        return;
    accept_stop(listen_fd);
    close(listen_fd);
    listen_fd = -1;
}

static const listener telnet_listener = {"telnet", 0, nullptr, telnet_listen, telnet_announce,
                                         telnet_stop_listening, nullptr, nullptr};
LISTENER(telnet_listener);
