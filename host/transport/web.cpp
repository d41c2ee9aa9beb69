/*
 * web.cpp - the host's side of the web transport: it starts the gateway
 * process, takes each browser caller's socket from it, and makes that a
 * conn. The gateway speaks WebSocket; here a caller is packets on a local
 * socket (web_gateway.h).
 */
#include "transport/web.h"

#include "base/events.h"
#include "base/log.h"
#include "base/paths.h"
#include "transport/net.h"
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

// A browser caller as the event loop sees it. on_control creates it, web_start watches its socket,
// on_socket feeds packets in, and output gathers in wire until web_flush sends it. A hang-up or
// failed send only sets gone; web_destroy does the freeing.
struct web_conn : conn {
    int fd;
    std::string wire; /* bytes for the terminal, not yet taken by the gateway */
    int size_seen, type_seen;
    // Event mask last accepted by the loop; 0 means the socket is not registered, so web_destroy
    // has nothing to remove.
    uint32_t watching;
};

static int control_fd = -1;
static void (*connect_hook)(conn *c);

static web_conn *wc(conn *c) { return static_cast<web_conn *>(c); }

// EPOLLOUT is wanted only while wire holds bytes, since a socket with room is nearly always
// writable and would keep waking the loop. A failed change leaves watching as it was, so the next
// flush tries again.
static void rewatch(web_conn *w)
{
    uint32_t want = EPOLLIN | (w->wire.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT));
    if (want != w->watching && events_change(w->fd, want) == 0)
        w->watching = want;
}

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
        // Two 16-bit numbers, high byte first: 0, 80, 0, 24 gives width 80 and height 24. The
        // casts stop bytes above 127 from being taken as negative.
        w->width = (static_cast<unsigned char>(body[0]) << 8) | static_cast<unsigned char>(body[1]);
        w->height = (static_cast<unsigned char>(body[2]) << 8) | static_cast<unsigned char>(body[3]);
        w->size_seen = 1;
        break;
    case CALLER_TYPE: {
        std::string type(body, len);
        w->ansi = strcasecmp(type.c_str(), "dumb") != 0 && strcasecmp(type.c_str(), "unknown") != 0;
        w->type_seen = 1;
        break;
    }
    default:
        return;
    }
    // Size and type may come in either order; later updates still reach conn_changed.
    w->settled = w->size_seen && w->type_seen;
    conn_changed(w);
}

static void web_flush(conn *c)
{
    web_conn *w = wc(c);
    while (!w->wire.empty() && !w->gone) {
        // The socket keeps packet boundaries and the gateway reads into a buffer of WEB_MAX_PACKET
        // + 1 bytes, so a larger packet would lose its tail.
        size_t n = std::min(w->wire.size(), WEB_MAX_PACKET);
        ssize_t sent = ::send(w->fd, w->wire.data(), n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            w->wire.erase(0, static_cast<size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        // The socket is full: the rest stays in wire, and rewatch asks to be woken when there is
        // room.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        w->gone = 1;
    }
    if (!w->gone)
        rewatch(w);
}

static void on_socket(int, uint32_t events, void *ctx)
{
    web_conn *w = static_cast<web_conn *>(ctx);
    // Hang-ups go through recv too, so packets queued before the close are still delivered, one
    // per wakeup, before a zero read sets gone.
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        char buf[WEB_MAX_PACKET + 1];
        ssize_t n = recv(w->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            on_packet(w, buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            w->gone = 1;
    }
    if (!w->gone)
        web_flush(w);
}

static void web_start(conn *c)
{
    web_conn *w = wc(c);
    if (events_add(w->fd, EPOLLIN, on_socket, w) == 0)
        w->watching = EPOLLIN;
}

/* The browser's terminal takes the bytes as they are, line ends too. */
static void web_write(conn *c, const char *p, size_t n, int) { wc(c)->wire.append(p, n); }

static size_t web_pending(const conn *c) { return static_cast<const web_conn *>(c)->wire.size(); }

static void web_destroy(conn *c)
{
    web_conn *w = wc(c);
    // Leave the loop before closing, as the descriptor number can be reused straight after close.
    if (w->watching != 0)
        events_remove(w->fd);
    close(w->fd);
    delete w;
}

static const conn_ops web_ops = {web_start, web_write, web_flush, web_pending, web_destroy};

/* One packet from the gateway, with the descriptor it carries, if any. */
static ssize_t read_control(char *buf, size_t size, int *fd, int flags)
{
    struct iovec iov = {buf, size};
    struct msghdr mh {};
    // The union gives the byte buffer the alignment a cmsghdr needs.
    union {
        struct cmsghdr h;
        char space[CMSG_SPACE(sizeof(int))];
    } cm;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = cm.space;
    mh.msg_controllen = sizeof cm.space;
    *fd = -1;
    ssize_t n = recvmsg(control_fd, &mh, flags | MSG_CMSG_CLOEXEC);
    for (struct cmsghdr *h = CMSG_FIRSTHDR(&mh); n >= 0 && h != nullptr; h = CMSG_NXTHDR(&mh, h))
        if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS && h->cmsg_len == CMSG_LEN(sizeof(int)))
            memcpy(fd, CMSG_DATA(h), sizeof(int));
    return n;
}

static void on_control(int, uint32_t, void *)
{
    for (;;) {
        char buf[1024];
        int fd;
        ssize_t n = read_control(buf, sizeof buf - 1, &fd, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        // Zero means the gateway's end has closed. Callers already connected have their own
        // sockets and are not touched here.
        if (n <= 0) {
            log_event(LOG_HOST, "the web gateway has ended; no more web callers");
            web_stop_listening();
            return;
        }
        buf[n] = 0;
        if (buf[0] == GW_LOG) {
            log_event(LOG_HOST, "%s", buf + 1);
        } else if (buf[0] == GW_CALLER && fd != -1) {
            const char *nl = strchr(buf + 1, '\n');
            web_conn *w = new web_conn{};
            conn_init(w, &web_ops, "web");
            w->fd = fd;
            // The body is address, newline, peer: "abc\nabc:99" puts the newline at index 4, so
            // addr takes 3 bytes, "abc", and peer is "abc:99".
            w->addr = nl != nullptr ? std::string(buf + 1, static_cast<size_t>(nl - buf - 1)) : "?";
            w->peer = nl != nullptr ? std::string(nl + 1) : "?";
            connect_hook(w);
            // The conn owns the descriptor now, so the close below must be skipped.
            continue;
        }
        if (fd != -1)
            close(fd);
    }
}

int web_listen(const web_settings &s, void (*on_connect)(conn *c), int *bound_port, std::string *why)
{
    int listen_fd = net_listen(s.addr, s.port, bound_port, why);
    if (listen_fd == -1) {
        *why = "web: " + *why;
        return -1;
    }
    web_settings gs = s;
    // The gateway appends file names directly to root, so it must end in a slash.
    if (gs.root.empty())
        gs.root = build_tree() + "/web/";
    else if (gs.root.back() != '/')
        gs.root += '/';
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        *why = std::string("web: cannot make the gateway's socket: ") + strerror(errno);
        close(listen_fd);
        return -1;
    }
    // Empty the stdio buffers first, or the child would inherit a copy of the host's unwritten
    // output.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(sv[0]);
        // Ends in _exit, so the child never runs the host's code below.
        web_gateway_run(gs, sv[1], listen_fd);
    }
    // If the host kept this end open, the gateway's death would never show as end of file on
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
        // A timeout gives -1 and leaves fd unset, hence the n > 0 test before fd is used. Each log
        // line starts the wait afresh.
        ssize_t n = poll(&pfd, 1, READY_MS) == 1 ? read_control(buf, sizeof buf - 1, &fd, 0) : -1;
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
        waitpid(pid, nullptr, 0);
        return -1;
    }
    connect_hook = on_connect;
    return 0;
}

int web_watch(std::string *why)
{
    // Without a gateway there is nothing to watch, and that counts as success.
    if (control_fd == -1 || events_add(control_fd, EPOLLIN, on_control, nullptr) == 0)
        return 0;
    *why = std::string("cannot watch the web gateway: ") + strerror(errno);
    return -1;
}

void web_stop_listening()
{
    if (control_fd == -1)
        return;
    // Either the stop byte or the close makes the gateway drop its listener; it then runs on until
    // its last session ends.
    events_remove(control_fd);
    char stop = GW_STOP;
    ::send(control_fd, &stop, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    close(control_fd);
    control_fd = -1;
}
