/*
 * ssh.cpp - SSH callers, the host's side: accepting, a child process per
 * connection (forked at accept, so no SSH byte is parsed in the host), and
 * the conn that relays the caller's bytes to and from that child.
 */
#include "transport/ssh.h"

#include "base/events.h"
#include "base/log.h"
#include "base/options.h"
#include "transport/net.h"
#include "transport/ssh_child.h"
#include "transport/ssh_relay.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <set>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

/* Packets read from one relay per event, so that one busy caller does not
 * hold the loop. */
constexpr int READS_PER_EVENT = 16;

struct ssh_conn : conn {
    int fd; /* the relay to the child */
    pid_t pid;
    int handed;                      /* given to the connect hook */
    std::deque<std::string> packets; /* whole packets waiting for the relay */
    size_t queued;                   /* data bytes in them */
    uint32_t watching;
    std::string end_why; /* the child's reason, when it ended before a line */
};

static int listen_fd = -1;
static ssh_key host_key;
static ssh_hooks hooks;
static std::set<ssh_conn *> waiting; /* logging in, not handed on yet */
static std::set<pid_t> children;

static ssh_conn *sc(conn *c) { return static_cast<ssh_conn *>(c); }

/* Terminal types that take no ANSI sequences ("" when the client's TERM
 * was unset). */
static int term_is_ansi(const std::string &name)
{
    static const char *const plain[] = {"", "dumb", "unknown", "network"};
    for (const char *p : plain)
        if (strcasecmp(name.c_str(), p) == 0)
            return 0;
    return 1;
}

static void rewatch(ssh_conn *s)
{
    uint32_t want = EPOLLIN | (s->packets.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT));
    if (want != s->watching && events_change(s->fd, want) == 0)
        s->watching = want;
}

static void ssh_flush(conn *c)
{
    ssh_conn *s = sc(c);
    while (!s->packets.empty() && !s->gone) {
        const std::string &p = s->packets.front();
        ssize_t n = ::send(s->fd, p.data(), p.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            if (p[0] == RELAY_DATA)
                s->queued -= p.size() - 1;
            s->packets.pop_front();
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        s->gone = 1;
    }
    if (!s->gone)
        rewatch(s);
}

static void ssh_write(conn *c, const char *p, size_t n, int)
{
    /* The caller's terminal is raw: bytes go as they are, a CR included. */
    ssh_conn *s = sc(c);
    while (n > 0) {
        if (s->packets.empty() || s->packets.back()[0] != RELAY_DATA || s->packets.back().size() >= RELAY_PACKET_MAX)
            s->packets.emplace_back(1, RELAY_DATA);
        std::string &last = s->packets.back();
        size_t take = std::min(n, RELAY_PACKET_MAX - last.size());
        last.append(p, take);
        s->queued += take;
        p += take;
        n -= take;
    }
}

static size_t ssh_pending(const conn *c) { return static_cast<const ssh_conn *>(c)->queued; }

static void ssh_start(conn *c)
{
    /* The terminal's size and type came with the session: nothing to wait for. */
    conn_changed(c);
}

static void ssh_destroy(conn *c)
{
    ssh_conn *s = sc(c);
    events_remove(s->fd);
    close(s->fd);
    waiting.erase(s);
    delete s;
}

static const conn_ops ssh_ops = {ssh_start, ssh_write, ssh_flush, ssh_pending, ssh_destroy};

/* The child has gone, or the relay failed. */
static void relay_lost(ssh_conn *s)
{
    if (s->handed) {
        events_remove(s->fd);
        s->gone = 1;
        return;
    }
    log_event(LOG_HOST, "ssh %s: ended before logging in: %s", s->peer.c_str(),
              s->end_why.empty() ? "the connection was lost" : s->end_why.c_str());
    if (hooks.dropped != nullptr)
        hooks.dropped(s);
    ssh_destroy(s);
}

static int get16(const char *p) { return static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8; }

/* A login request from the child: method, name length, name, password. */
static void on_auth(ssh_conn *s, char *p, size_t n)
{
    if (s->handed || n < 2 || static_cast<size_t>(static_cast<unsigned char>(p[1])) > n - 2)
        return;
    int with_password = p[0] == METHOD_PASSWORD;
    size_t name_len = static_cast<unsigned char>(p[1]);
    std::string name(p + 2, name_len);
    std::string password(p + 2 + name_len, n - 2 - name_len);
    memset(p, 0, n);
    hooks.auth(s, with_password, name, password);
    std::fill(password.begin(), password.end(), '\0');
}

/* The caller has a terminal: hand the connection on. */
static void on_session(ssh_conn *s, const char *p, size_t n)
{
    if (n < 4)
        return;
    s->width = get16(p);
    s->height = get16(p + 2);
    s->term.assign(p + 4, n - 4);
    s->ansi = term_is_ansi(s->term);
    s->settled = 1;
    s->handed = 1;
    waiting.erase(s);
    log_event(LOG_HOST, "ssh %s: terminal \"%s\" %dx%d", s->peer.c_str(), s->term.c_str(), s->width, s->height);
    hooks.connected(s);
}

/* One packet from the child. Returns 0 when the conn may be gone now. */
static int on_packet(ssh_conn *s, char *p, size_t n)
{
    switch (p[0]) {
    case RELAY_AUTH:
        on_auth(s, p + 1, n - 1);
        return 1;
    case RELAY_SESSION:
        if (!s->handed)
            on_session(s, p + 1, n - 1);
        return 0;
    case RELAY_WINDOW:
        if (s->handed && n >= 5) {
            s->width = get16(p + 1);
            s->height = get16(p + 3);
            conn_changed(s);
        }
        return 1;
    case RELAY_DATA:
        if (s->handed)
            conn_deliver(s, p + 1, n - 1);
        return 1;
    case RELAY_END:
        s->end_why.assign(p + 1, n - 1);
        return 1;
    default:
        return 1;
    }
}

static void on_relay(int fd, uint32_t events, void *ctx)
{
    ssh_conn *s = static_cast<ssh_conn *>(ctx);
    if (events & EPOLLOUT)
        ssh_flush(s);
    char buf[RELAY_PACKET_MAX + 1];
    for (int i = 0; i < READS_PER_EVENT && !s->gone; i++) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            relay_lost(s);
            return;
        }
        if (!on_packet(s, buf, static_cast<size_t>(n)))
            return;
    }
}

void ssh_answer(conn *c, ssh_verdict v, int64_t pause_ms, const std::string &text)
{
    ssh_conn *s = sc(c);
    uint32_t ms = static_cast<uint32_t>(pause_ms);
    std::string p = {RELAY_VERDICT,
                     static_cast<char>(v),
                     static_cast<char>(ms & 0xff),
                     static_cast<char>((ms >> 8) & 0xff),
                     static_cast<char>((ms >> 16) & 0xff),
                     static_cast<char>((ms >> 24) & 0xff)};
    p += text;
    s->packets.push_back(p);
    ssh_flush(s);
}

/* Make the child for a new connection and the conn that relays to it.
 * Returns the conn, or null with errno set. */
static ssh_conn *fork_child(int fd)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return nullptr;
    pid_t pid = fork();
    if (pid == 0) {
        close(sv[0]);
        ssh_child_run(fd, sv[1], host_key, options().login_timeout_ms, options().login_idle_ms);
    }
    int err = errno;
    close(sv[1]);
    if (pid < 0) {
        close(sv[0]);
        errno = err;
        return nullptr;
    }
    children.insert(pid);
    ssh_conn *s = new ssh_conn{};
    conn_init(s, &ssh_ops, "ssh");
    s->fd = sv[0];
    s->pid = pid;
    s->watching = EPOLLIN;
    if (events_add(s->fd, EPOLLIN, on_relay, s) != 0) {
        err = errno;
        close(s->fd);
        delete s;
        errno = err;
        return nullptr;
    }
    return s;
}

static void on_listen(int, uint32_t, void *)
{
    std::string addr, peer;
    int fd = net_accept(listen_fd, &addr, &peer);
    if (fd == -1)
        return;
    /* Every connection that logs in is a process: the caps on callers
     * logging in keep a flood of connections from forking without end. */
    const char *why = hooks.refusal(addr);
    if (why != nullptr) {
        log_event(LOG_HOST, "ssh connection from %s refused: %s", peer.c_str(), why);
        close(fd);
        return;
    }
    ssh_conn *s = fork_child(fd);
    close(fd);
    if (s == nullptr) {
        log_event(LOG_HOST, "ssh connection from %s refused: cannot start its process: %s", peer.c_str(),
                  strerror(errno));
        return;
    }
    s->peer = peer;
    s->addr = addr;
    waiting.insert(s);
    log_event(LOG_HOST, "ssh connect from %s", peer.c_str());
}

int ssh_listen(const std::string &addr, int port, ssh_key key, const ssh_hooks &h, int *bound_port, std::string *why)
{
    listen_fd = net_listen(addr, port, bound_port, why);
    if (listen_fd == -1)
        return -1;
    host_key = key;
    hooks = h;
    if (events_add(listen_fd, EPOLLIN, on_listen, nullptr) != 0) {
        *why = std::string("cannot watch the SSH socket: ") + strerror(errno);
        close(listen_fd);
        listen_fd = -1;
        return -1;
    }
    return 0;
}

void ssh_stop_listening()
{
    if (listen_fd == -1)
        return;
    events_remove(listen_fd);
    close(listen_fd);
    listen_fd = -1;
    std::set<ssh_conn *> left = waiting;
    for (ssh_conn *s : left) {
        if (hooks.dropped != nullptr)
            hooks.dropped(s);
        ssh_destroy(s);
    }
}

void ssh_waiting(const std::string &addr, int *here, int *all)
{
    *here = 0;
    for (const ssh_conn *w : waiting)
        *here += w->addr == addr;
    *all = static_cast<int>(waiting.size());
}

int ssh_child_reaped(pid_t pid) { return children.erase(pid) != 0; }
