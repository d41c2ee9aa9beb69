/*
 * attach.cpp - the host's end of the operator's console socket.
 */
#include "transport/attach.h"

#include "base/log.h"
#include "base/options.h"
#include "transport/listener.h"
#include "transport/sock_conn.h"
#include "transport/unix_sock.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

/* A frame is at most a type, a length and the longest payload. */
constexpr size_t FRAME_MAX = 2 + ATTACH_PAYLOAD_MAX;

/* What waits for a console that does not read is capped like a caller's
 * screen is; past it the console is taken as lost. */
constexpr size_t WIRE_MAX = 1 << 20;

enum attach_state {
    AS_NEW,     /* connected, no hello or stop yet */
    AS_CONSOLE, /* the console caller */
    AS_STOPPER, /* asked for a stop; held open until the host has gone */
    AS_ANSWERED /* asked who is on; closed once the answer is out */
};

struct attach_conn : sock_conn {
    attach_state state;
    unsigned uid;
    std::string in; /* a frame not complete yet, at most FRAME_MAX bytes */
};

static int listen_fd = -1;
static std::string socket_path;
static transport_hooks hooks;
/* Connections held open until the host has gone: those that asked for the
 * stop, and the console's once the shutdown has begun, so that its client
 * learns the host has stopped (a detach closes at once). */
static std::vector<attach_conn *> held;
static int host_stopping;

static attach_conn *ac(conn *c) { return static_cast<attach_conn *>(c); }

std::string attach_socket_path(const std::string &state_dir)
{
    std::string dir = state_dir;
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir + "vantord.sock";
}

static void attach_write(conn *c, const char *p, size_t n, int)
{
    attach_conn *k = ac(c);
    if (k->wire.size() + n > WIRE_MAX) {
        log_event(k->log_line, "the attached console reads nothing; it is taken as gone");
        k->gone = 1;
        return;
    }
    k->wire.append(p, n);
}

static void free_conn(attach_conn *k)
{
    sock_conn_close(k);
    delete k;
}

/* Keep k open, unread, until the host's exit. */
static void hold(attach_conn *k)
{
    if (k->watching != 0)
        events_remove(k->fd);
    k->watching = 0;
    held.push_back(k);
}

/* A console left while the host goes on closes at once; one whose sysop
 * stopped the BBS, or that the shutdown ends, is held. */
static void attach_destroy(conn *c)
{
    attach_conn *k = ac(c);
    if (!host_stopping && !k->ends_host) {
        free_conn(k);
        return;
    }
    sock_conn_flush(k);
    hold(k);
}

static void parse_frames(attach_conn *k);

static void attach_start(conn *c) { parse_frames(ac(c)); }

static const conn_ops attach_ops = {attach_start, attach_write, sock_conn_flush, sock_conn_pending, attach_destroy,
                                    nullptr};

static unsigned get16(const char *p)
{
    return static_cast<unsigned char>(p[0]) | static_cast<unsigned>(static_cast<unsigned char>(p[1])) << 8;
}

static void take_size(attach_conn *k, const std::string &payload)
{
    if (payload.size() < 4)
        return;
    unsigned w = get16(payload.data()), h = get16(payload.data() + 2);
    if (w > 0)
        k->width = static_cast<int>(w);
    if (h > 0)
        k->height = static_cast<int>(h);
}

/* Turn away a connection that was never handed to the host. */
static void refuse(attach_conn *k, const char *why)
{
    k->wire.assign(1, static_cast<char>(ATTACH_NAK));
    k->wire += why;
    k->wire += "\r\n";
    sock_conn_flush(k);
    free_conn(k);
}

/* A hello: the console caller is offered to the host, which takes it or
 * says why not. Returns 0 when k was taken, -1 when it is gone. */
static int hello(attach_conn *k, const std::string &payload)
{
    take_size(k, payload);
    k->ansi = payload.size() >= 5 ? payload[4] != 0 : 1;
    k->settled = 1;
    k->state = AS_CONSOLE;
    k->wire.assign(1, static_cast<char>(ATTACH_ACK));
    log_event(LOG_HOST, "console socket: uid %u attaches", k->uid);
    const char *why = hooks.console(k);
    if (why != nullptr) {
        refuse(k, why);
        return -1;
    }
    return 0;
}

/* Act on every whole frame in k->in. The hello hands k to the host, which
 * calls attach_start to go on with the frames behind it; so parsing stops
 * there. */
static void parse_frames(attach_conn *k)
{
    while (k->in.size() >= 2 && k->in.size() >= 2 + static_cast<size_t>(static_cast<unsigned char>(k->in[1]))) {
        char type = k->in[0];
        size_t len = static_cast<unsigned char>(k->in[1]);
        std::string payload = k->in.substr(2, len);
        k->in.erase(0, 2 + len);
        if (k->state == AS_NEW && type == AF_HELLO) {
            hello(k, payload);
            return;
        }
        if (k->state == AS_NEW && type == AF_WHO) {
            /* Nothing more is read from it: it is watched for room alone. */
            k->state = AS_ANSWERED;
            k->watch_in = 0;
            k->wire.assign(1, static_cast<char>(ATTACH_ACK));
            k->wire += hooks.who();
            sock_conn_flush(k);
            if (k->gone || sock_conn_pending(k) == 0)
                free_conn(k);
            return;
        }
        if (k->state == AS_NEW && type == AF_STOP) {
            k->state = AS_STOPPER;
            k->wire.assign(1, static_cast<char>(ATTACH_ACK));
            sock_conn_flush(k);
            /* Nothing more is read from it: its end is the host's exit. */
            hold(k);
            hooks.stop(k->uid);
            return;
        }
        if (k->state == AS_CONSOLE && type == AF_DATA) {
            conn_deliver(k, payload.data(), payload.size());
            continue;
        }
        if (k->state == AS_CONSOLE && type == AF_SIZE) {
            take_size(k, payload);
            conn_changed(k);
            continue;
        }
        log_event(k->log_line, "console socket: a frame of type %d out of place; closed", type);
        if (k->state == AS_NEW)
            free_conn(k);
        else
            k->gone = 1;
        return;
    }
}

static void on_socket(int, uint32_t events, void *ctx)
{
    attach_conn *k = static_cast<attach_conn *>(ctx);
    if (events & EPOLLOUT)
        sock_conn_flush(k);
    if (k->state == AS_ANSWERED) {
        if (k->gone || sock_conn_pending(k) == 0 || (events & (EPOLLHUP | EPOLLERR)))
            free_conn(k);
        return;
    }
    if (k->gone || !(events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)))
        return;
    char buf[FRAME_MAX];
    ssize_t n = recv(k->fd, buf, FRAME_MAX - k->in.size(), MSG_DONTWAIT);
    if (n > 0) {
        k->in.append(buf, static_cast<size_t>(n));
        parse_frames(k);
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    /* A connection that never said hello belongs to nobody yet. */
    if (k->state == AS_NEW)
        free_conn(k);
    else
        k->gone = 1;
}

static void on_listen(int, uint32_t, void *)
{
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd == -1)
        return;
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != 0 && cred.uid != getuid())) {
        log_event(LOG_HOST, "console socket: uid %u refused: only the host's user and root may attach",
                  static_cast<unsigned>(cred.uid));
        static const char no[] = "\x15Only the host's user and root may use the console.\r\n";
        ssize_t sent = ::send(fd, no, sizeof no - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)sent;
        close(fd);
        return;
    }
    attach_conn *k = new attach_conn{};
    sock_conn_init(k, &attach_ops, "attach", fd, EPOLLIN | EPOLLRDHUP);
    k->uid = cred.uid;
    k->peer = k->addr = "console";
    k->local = 1;
    if (sock_conn_watch(k, on_socket) != 0)
        free_conn(k);
}

static int attach_listen(const transport_hooks &h, std::string *why)
{
    std::string path = attach_socket_path(options().state_dir);
    int fd = unix_listen(path, SOCK_STREAM, 0600, 8, on_listen, "console socket", why);
    if (fd == -1)
        return -1;
    listen_fd = fd;
    socket_path = path;
    hooks = h;
    return 0;
}

static void attach_close()
{
    unix_unlisten(&listen_fd, socket_path);
    for (attach_conn *k : held)
        free_conn(k);
    held.clear();
}

static void attach_stop() { host_stopping = 1; }

/* The console socket takes operators until the host has gone: during the
 * shutdown an attach is answered that the BBS is shutting down. */
static const listener attach_listener = {"attach", 4, nullptr, attach_listen, nullptr, attach_stop, attach_close,
                                         nullptr};
LISTENER(attach_listener);
