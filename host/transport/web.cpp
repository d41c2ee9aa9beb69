/*
 * web.cpp - the host's side of the web transport: it starts the gateway
 * process, takes each browser caller's socket from it, and makes that a
 * conn. The gateway speaks WebSocket; here a caller is packets on a local
 * socket (web_gateway.h).
 */
#include "base/children.h"
#include "base/fd_pass.h"
#include "base/log.h"
#include "base/netaddr.h"
#include "base/options.h"
#include "base/paths.h"
#include "transport/board.h"
#include "transport/listener.h"
#include "transport/net.h"
#include "transport/sock_conn.h"
#include "transport/web_gateway.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

/* How long the gateway may be silent before it says it is ready. */
constexpr int READY_MS = 10000;

// A browser caller whose socket carries packets, each a kind byte and a body. The two flags record
// whether a size and a type have arrived; both start at zero through the value-initialising new,
// and the conn counts as settled once both are set.
struct web_conn : sock_conn {
    int size_seen, type_seen;
};

// -1 whenever there is no gateway to talk to: the web was not asked for, its start failed, or it
// was stopped.
static int control_fd = -1;
static pid_t gateway_pid;
static int bound_port;
static transport_hooks hooks;

static web_conn *wc(conn *c) { return static_cast<web_conn *>(c); }

static void on_packet(web_conn *w, const char *p, size_t n)
{
    if (n == 0)
        return;
    const char *body = p + 1;
    size_t len = n - 1;
    switch (p[0]) {
    case CALLER_TYPED:
        conn_deliver(w, body, len);
        return;
    case CALLER_SIZE:
        if (len != 4)
            return;
        // Numbers come high byte first: 0x00 0x50 gives a width of 80, and 0x01 0x04 gives 260.
        // The casts keep a byte above 0x7F from being sign-extended.
        w->width = (static_cast<unsigned char>(body[0]) << 8) | static_cast<unsigned char>(body[1]);
        w->height = (static_cast<unsigned char>(body[2]) << 8) | static_cast<unsigned char>(body[3]);
        w->size_seen = 1;
        break;
    case CALLER_TYPE: {
        w->ansi = term_is_ansi(std::string(body, len));
        w->type_seen = 1;
        break;
    }
    case CALLER_LOST:
        // Only the cause is noted here; gone is set when the socket itself ends, in on_socket.
        w->network_gone = 1;
        return;
    default:
        return;
    }
    // Reached by size and type packets alone. A size on its own leaves settled at 0, yet the owner
    // still hears of the change.
    w->settled = w->size_seen && w->type_seen;
    conn_changed(w);
}

static void on_socket(int, uint32_t events, void *ctx)
{
    web_conn *w = static_cast<web_conn *>(ctx);
    // A hang-up or error is read as well, so that recv reports the end or the errno that conn_lost
    // needs.
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        char buf[WEB_MAX_PACKET + 1];
        ssize_t n = recv(w->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            on_packet(w, buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            conn_lost(w, n == 0 ? 0 : errno);
    }
    // Runs on whatever event woke the socket, so waiting output moves on when there is room again.
    sock_conn_flush(w);
}

static void web_conn_start(conn *c) { sock_conn_watch(wc(c), on_socket); }

/* The browser's terminal takes the bytes as they are, line ends too. */
static void web_write(conn *c, const char *p, size_t n, int) { wc(c)->wire.append(p, n); }

static void web_destroy(conn *c)
{
    web_conn *w = wc(c);
    sock_conn_close(w);
    delete w;
}

static const conn_ops web_ops = {web_conn_start, web_write, sock_conn_flush, sock_conn_pending, web_destroy, nullptr};

/* One packet from the gateway, with the descriptor it carries, if any. */
static ssize_t read_control(char *buf, size_t size, int *fd, int flags)
{
    return fd_recv(control_fd, buf, size, fd, 1, flags);
}

static void web_stop_listening();

static void on_control(int, uint32_t, void *)
{
    for (;;) {
        char buf[1024];
        int fd;
        // One byte is kept back for the terminating zero written below.
        ssize_t n = read_control(buf, sizeof buf - 1, &fd, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n <= 0) {
            log_event(LOG_HOST, "the web gateway has ended; no more web callers");
            // Callers already connected have sockets of their own and stay.
            web_stop_listening();
            return;
        }
        buf[n] = 0;
        if (buf[0] == GW_LOG) {
            log_event(LOG_HOST, "%s", buf + 1);
        } else if (buf[0] == GW_LOG_FROM) {
            const char *nl = strchr(buf + 1, '\n');
            // The text before the newline is what log_budget is asked about, and the rest is the
            // line to log; without a newline nothing is logged.
            if (nl != nullptr && log_budget(std::string(buf + 1, static_cast<size_t>(nl - buf - 1))))
                log_event(LOG_HOST, "%s", nl + 1);
        } else if (buf[0] == GW_REFUSED) {
            board_count_refusal(buf + 1);
        } else if (buf[0] == GW_CALLER && fd != -1) {
            const char *nl = strchr(buf + 1, '\n');
            web_conn *w = new web_conn{};
            sock_conn_init(w, &web_ops, "web", fd, EPOLLIN);
            w->packet_max = WEB_MAX_PACKET;
            w->addr = nl != nullptr ? std::string(buf + 1, static_cast<size_t>(nl - buf - 1)) : "?";
            w->peer = nl != nullptr ? std::string(nl + 1) : "?";
            hooks.connect(w);
            // The conn owns the descriptor now, so the close below must be skipped.
            continue;
        }
        if (fd != -1)
            close(fd);
    }
}

/* Send the gateway one text of the board. One it cannot take now is left
 * out: the next board comes within seconds. */
static void send_board_text(char kind, const std::string &text)
{
    static int too_large_logged;
    if (text.size() > WEB_MAX_BOARD) {
        if (!too_large_logged)
            log_event(LOG_HOST, "web: the page's data is %zu bytes, more than the %zu the gateway takes; it keeps "
                                "the last it had",
                      text.size(), WEB_MAX_BOARD);
        too_large_logged = 1;
        return;
    }
    std::string packet = kind + text;
    ::send(control_fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

/* A new board: the gateway serves it from now on. */
static void send_board(const board &b)
{
    // The subscription is not ended with the gateway, so boards may still come after control_fd is
    // closed.
    if (control_fd == -1)
        return;
    send_board_text(GW_STATS, b.stats);
    send_board_text(GW_METRICS, b.metrics);
}

static void web_stop_listening()
{
    // Makes a second call harmless: on_control may have stopped it before the host does.
    if (control_fd == -1)
        return;
    events_remove(control_fd);
    char stop = GW_STOP;
    ::send(control_fd, &stop, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    close(control_fd);
    control_fd = -1;
}

/* The gateway's settings, from the options. */
static web_settings settings_of(const host_options &o)
{
    web_settings s{o.web.addr,     o.web.port, o.web_origins, o.web_names, o.web_max_per_ip, o.web_max_per_net,
                   o.dead_peer_ms, o.web_cert, o.web_key,     o.web_root, o.metrics_from};
    // The result ends in a slash either way, so a file name can be appended: /srv/page becomes
    // /srv/page/.
    if (s.root.empty())
        s.root = build_tree() + "/web/";
    else if (s.root.back() != '/')
        s.root += '/';
    return s;
}

/* Start the gateway and wait until it is ready: it is forked before the
 * host opens anything it must not hold (the accounts, the event loop, the
 * other listeners' sockets). */
static int web_prepare(std::string *why)
{
    const host_options &o = options();
    if (!o.web.given)
        return 0;
    if (o.web_cert.empty() != o.web_key.empty()) {
        *why = "--web-cert and --web-key go together";
        return -1;
    }
    int listen_fd = net_listen(o.web.addr, o.web.port, &bound_port, why);
    if (listen_fd == -1) {
        *why = "web: " + *why;
        return -1;
    }
    web_settings gs = settings_of(o);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        *why = std::string("web: cannot make the gateway's socket: ") + strerror(errno);
        close(listen_fd);
        return -1;
    }
    // Buffered output would otherwise be copied into the child and could be written twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The child drops the host's end; holding it would keep the gateway from seeing the host
        // close.
        close(sv[0]);
        web_gateway_run(gs, sv[1], listen_fd);
    }
    // With the gateway's end held by the child alone, its exit shows up as end of file on
    // control_fd.
    close(sv[1]);
    close(listen_fd);
    control_fd = sv[0];
    if (pid < 0) {
        *why = std::string("web: cannot start the gateway: ") + strerror(errno);
        close(control_fd);
        control_fd = -1;
        return -1;
    }
    /* Until it is ready the gateway may log; those lines go to the log. */
    for (;;) {
        struct pollfd pfd = {control_fd, POLLIN, 0};
        char buf[1024];
        int fd;
        // The wait starts afresh for each packet, so every log line gives the gateway another
        // READY_MS. A timeout becomes -1 and ends the start below.
        ssize_t n = poll(&pfd, 1, READY_MS) == 1 ? read_control(buf, sizeof buf - 1, &fd, 0) : -1;
        // fd is looked at only after a packet was read, since a poll that timed out leaves it
        // unset.
        if (n > 0 && fd != -1)
            close(fd);
        if (n > 0 && buf[0] == GW_READY)
            break;
        if (n > 0 && buf[0] == GW_LOG) {
            buf[n] = 0;
            log_event(LOG_HOST, "%s", buf + 1);
            continue;
        }
        *why = n > 0 && buf[0] == GW_FAILED ? "web: " + std::string(buf + 1, static_cast<size_t>(n - 1))
                                            : std::string("web: the gateway did not start");
        close(control_fd);
        control_fd = -1;
        // The child is reaped here because children_add has not been told of it yet.
        waitpid(pid, nullptr, 0);
        return -1;
    }
    // Set only after the ready packet, so web_announce stays quiet when no gateway was started.
    gateway_pid = pid;
    children_add(pid, nullptr, nullptr);
    return 0;
}

static int web_start(const transport_hooks &h, std::string *why)
{
    hooks = h;
    // No gateway was asked for, which is a success: the host runs without web callers.
    if (control_fd == -1)
        return 0;
    if (events_add(control_fd, EPOLLIN, on_control, nullptr) == 0) {
        for (const char *reason : {WEB_REFUSED_ADDRESS, WEB_REFUSED_NETWORK, WEB_REFUSED_DESCRIPTORS})
            board_count_refusal(reason, 0);
        board_subscribe(send_board);
        return 0;
    }
    *why = std::string("cannot watch the web gateway: ") + strerror(errno);
    return -1;
}

static void web_announce()
{
    const host_options &o = options();
    if (gateway_pid == 0)
        return;
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: ::1 and 8080
    // give [::1]:8080.
    bool v6 = o.web.addr.find(':') != std::string::npos;
    log_event(LOG_HOST, "web callers at %s://%s%s%s:%d/", o.web_cert.empty() ? "http" : "https", v6 ? "[" : "",
              o.web.addr.c_str(), v6 ? "]" : "", bound_port);
    if (!is_loopback(o.web.addr) && o.web_origins.empty() && o.web_names.empty())
        log_event(LOG_HOST, "warning: the web page is open beyond this machine with neither --web-name nor "
                            "--web-origin: a browser that comes by a name is refused; give the names callers use "
                            "with --web-name");
}

static const listener web_listener = {"web", 2, web_prepare, web_start, web_announce, web_stop_listening, nullptr,
                                      nullptr};
LISTENER(web_listener);
