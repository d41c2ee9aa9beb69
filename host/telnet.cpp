/*
 * telnet.cpp - telnet callers: the listening socket, the negotiation at
 * connect (WILL ECHO, WILL SGA, DO NAWS, DO TTYPE) and the telnet layer
 * between a caller's socket and its line.
 */
#include "vantord.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <libtelnet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

// Accepts telnet callers and runs libtelnet between each socket and its line. telnet_accept checks
// the limits, finds a line, queues the negotiation and attaches the caller. telnet_read passes
// incoming bytes through watch_refusals and then telnet_recv, which calls on_event for typed data
// and for answers about the terminal. Outgoing text enters at telnet_encode and comes back through
// on_event into c->wire. A failed or closed connection is marked in c->gone, and telnet_close
// releases the socket and the telnet state.
static const telnet_telopt_t telopts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

constexpr int SOCKET_SNDBUF = 32 * 1024;

static const char BUSY[] = "\r\nAll lines are busy; please try again later.\r\n";
static const char CROWDED[] = "\r\nThere are too many connections from your address; please try again later.\r\n";

/* Terminal types that take no ANSI sequences. */
static int ttype_is_ansi(const char *name)
{
    static const char *const plain[] = {"", "dumb", "unknown", "network"};
    for (const char *p : plain)
        if (strcasecmp(name, p) == 0)
            return 0;
    return 1;
}

static void on_naws(caller *c, const char *b, size_t n)
{
    if (n < 4)
        return;
    // Width and height are 16-bit numbers, high byte first: 0, 132, 0, 43 means 132 columns by 43
    // rows. The casts keep a byte such as 200 from being taken as negative.
    int w = (static_cast<unsigned char>(b[0]) << 8) | static_cast<unsigned char>(b[1]);
    int h = (static_cast<unsigned char>(b[2]) << 8) | static_cast<unsigned char>(b[3]);
    // A zero leaves that dimension to us, so the earlier value stays, at first 80 by 24.
    if (w > 0)
        c->width = w;
    if (h > 0)
        c->height = h;
    c->naws_seen = 1;
}

static void on_event(telnet_t *tn, telnet_event_t *ev, void *data)
{
    caller *c = static_cast<caller *>(data);
    int changed = 0;
    switch (ev->type) {
    case TELNET_EV_DATA:
        if (c->ln != nullptr)
            line_input(c->ln, ev->data.buffer, ev->data.size);
        break;
    case TELNET_EV_SEND:
        // Nothing is written to the socket here. Negotiation and encoded text join the same
        // buffer, which keeps them in order, and out_flush stops handing over text while it is
        // full enough.
        c->wire.append(ev->data.buffer, ev->data.size);
        break;
    case TELNET_EV_WILL:
        // Agreeing to the option does not yet tell the type; the client sends its name only when
        // asked, and it arrives as TELNET_EV_TTYPE.
        if (ev->neg.telopt == TELNET_TELOPT_TTYPE)
            telnet_ttype_send(tn);
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (ev->sub.telopt == TELNET_TELOPT_NAWS) {
            on_naws(c, ev->sub.buffer, ev->sub.size);
            changed = 1;
        }
        break;
    case TELNET_EV_TTYPE:
        if (ev->ttype.cmd == TELNET_TTYPE_IS) {
            c->ansi = ttype_is_ansi(ev->ttype.name);
            c->ttype_seen = changed = 1;
        }
        break;
    case TELNET_EV_IAC:
        /* The telnet editing commands act like the keys they stand for. */
        if (c->ln != nullptr && ev->iac.cmd == TELNET_EC)
            line_input(c->ln, "\x7f", 1);
        else if (c->ln != nullptr && ev->iac.cmd == TELNET_EL)
            line_input(c->ln, "\x15", 1);
        break;
    case TELNET_EV_ERROR:
        if (c->ln != nullptr)
            log_event(c->ln->n, "telnet error from %s: %s", c->peer.c_str(), ev->error.msg);
        // Only mark the caller: the libtelnet call that raised this event is still running and
        // needs its state.
        c->gone = 1;
        break;
    default:
        break;
    }
    // Told after the switch, when the new size or type is already stored in the caller.
    if (changed && c->ln != nullptr)
        line_terminal_changed(c->ln);
}

/* Split "ADDR:PORT" or "[ADDR]:PORT". Returns 0, or -1 when malformed. */
static int split_hostport(const char *spec, std::string *host, std::string *port)
{
    // The last colon separates the port, so "[::1]:23" splits into "[::1]" and "23", and the
    // brackets are then taken off to leave "::1".
    const char *colon = strrchr(spec, ':');
    if (colon == nullptr || colon[1] == 0)
        return -1;
    std::string h(spec, static_cast<size_t>(colon - spec));
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    *host = h;
    *port = colon + 1;
    return 0;
}

int telnet_listen(const char *addr, int port, int *bound_port)
{
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    struct addrinfo *res;
    int rc = getaddrinfo(addr, service, &hints, &res);
    if (rc != 0) {
        fprintf(stderr, "vantord: cannot listen on %s:%d: %s\n", addr, port, gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    for (struct addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd == -1)
            continue;
        int one = 1;
        // Lets a restarted host bind again while connections of the previous run linger in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, 16) == 0)
            break;
        close(fd);
        fd = -1;
    }
    // Saved first, because freeaddrinfo may change errno before the message is printed.
    int err = errno;
    freeaddrinfo(res);
    if (fd == -1) {
        fprintf(stderr, "vantord: cannot listen on %s:%d: %s\n", addr, port, strerror(err));
        return -1;
    }
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    // With port 0 the kernel picks a free port, so the real number is read back from the socket.
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&ss), &len);
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    getnameinfo(reinterpret_cast<struct sockaddr *>(&ss), len, host, sizeof host, serv, sizeof serv,
                NI_NUMERICHOST | NI_NUMERICSERV);
    *bound_port = atoi(serv);
    return fd;
}

int telnet_parse_listen(const char *spec, std::string *addr, int *port)
{
    std::string host, service;
    if (split_hostport(spec, &host, &service) != 0 || host.empty())
        return -1;
    char *end;
    long p = strtol(service.c_str(), &end, 10);
    // Trailing text as in "23x" is refused, and so is a port without digits, since end then stays
    // at its first character. Port 0 is accepted.
    if (*end != 0 || p < 0 || p > 65535)
        return -1;
    *addr = host;
    *port = static_cast<int>(p);
    return 0;
}

/* The caller's address, and the address with its port. */
static void peer_name(const struct sockaddr_storage *ss, socklen_t len, std::string *addr, std::string *peer)
{
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    // An address that cannot be turned into text becomes "?", and limits_allow then gets that as
    // the address.
    if (getnameinfo(reinterpret_cast<const struct sockaddr *>(ss), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        *addr = *peer = "?";
        return;
    }
    *addr = host;
    *peer = std::string(host) + ":" + serv;
}

/* Tell a caller we cannot take why, and close. */
static void turn_away(int fd, const char *text, size_t len)
{
    // One attempt that neither waits nor raises SIGPIPE; the caller may miss the text, but the
    // event loop is not held up.
    ssize_t ignored = ::send(fd, text, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
    close(fd);
}

caller *telnet_accept(int listen_fd)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    int fd = accept4(listen_fd, reinterpret_cast<struct sockaddr *>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd == -1)
        return nullptr;
    std::string addr, peer;
    peer_name(&ss, len, &addr, &peer);
    if (!limits_allow(addr)) {
        log_event(LOG_HOST, "connection from %s refused: %d connections from %s already", peer.c_str(),
                  opt.max_per_ip, addr.c_str());
        turn_away(fd, CROWDED, sizeof CROWDED - 1);
        return nullptr;
    }
    line *ln = line_free_slot(opt.console ? 1 : 0);
    if (ln == nullptr) {
        log_event(LOG_HOST, "connection from %s refused: all lines are busy", peer.c_str());
        turn_away(fd, BUSY, sizeof BUSY - 1);
        return nullptr;
    }
    int one = 1;
    // Without this, small writes such as the echo of a single key could be held back to be joined
    // with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    /* A fixed send buffer keeps what waits for a slow caller in our own,
     * bounded buffer rather than in an ever larger kernel one. */
    int sndbuf = SOCKET_SNDBUF;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);

    caller *c = new caller{};
    c->kind = CALLER_TELNET;
    c->in_fd = c->out_fd = fd;
    c->peer = peer;
    c->addr = addr;
    c->width = 80;
    c->height = 24;
    c->tn = telnet_init(telopts, on_event, 0, c);
    // Each call raises TELNET_EV_SEND at once, so these offers are in c->wire before line_attach
    // runs. WILL ECHO asks the client to leave echoing to the host.
    telnet_negotiate(c->tn, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(c->tn, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(c->tn, TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(c->tn, TELNET_DO, TELNET_TELOPT_TTYPE);
    log_event(ln->n, "connect from %s", peer.c_str());
    line_attach(ln, c);
    return c;
}

/* libtelnet reports no event when the client refuses an option we asked
 * for, so we watch the bytes for IAC WONT NAWS and IAC WONT TTYPE ourselves:
 * a refusal settles that part of the negotiation. */
static void watch_refusals(caller *c, const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        unsigned char b = p[i];
        // refusal_scan lives in the caller, so a sequence split between two reads is still
        // recognised: 0 waits for IAC, 1 for WONT, 2 for the option. A doubled IAC, which stands
        // for a data byte, goes from 1 back to 0.
        if (c->refusal_scan == 2) {
            if (b == TELNET_TELOPT_NAWS)
                c->naws_seen = 1;
            else if (b == TELNET_TELOPT_TTYPE)
                c->ttype_seen = 1;
            c->refusal_scan = 0;
        } else if (c->refusal_scan == 1) {
            c->refusal_scan = b == TELNET_WONT ? 2 : 0;
        } else if (b == TELNET_IAC) {
            c->refusal_scan = 1;
        }
    }
}

void telnet_read(caller *c)
{
    char buf[4096];
    // One read per call. Zero means the client closed its side; an interrupted or empty read
    // leaves the caller as it is.
    ssize_t n = recv(c->in_fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
        // Noted before the bytes are handled, so that the line is told below only by the read that
        // settles the last open answer. A refusal raises no event, so on_event cannot report it.
        int settled = c->naws_seen && c->ttype_seen;
        watch_refusals(c, reinterpret_cast<unsigned char *>(buf), static_cast<size_t>(n));
        telnet_recv(c->tn, buf, static_cast<size_t>(n));
        if (!settled && c->naws_seen && c->ttype_seen && c->ln != nullptr)
            line_terminal_changed(c->ln);
    }
    else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
        c->gone = 1;
}

// telnet_send doubles any byte 255 in the text, which the client would otherwise take for the
// start of a command.
void telnet_encode(caller *c, const char *p, size_t n) { telnet_send(c->tn, p, n); }

void telnet_close(caller *c)
{
    if (c->tn != nullptr)
        telnet_free(c->tn);
    c->tn = nullptr;
    // in_fd and out_fd are the same socket for a telnet caller, so it is closed once. The caller
    // object itself is not freed here.
    close(c->in_fd);
}
