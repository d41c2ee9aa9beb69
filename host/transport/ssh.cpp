/*
 * ssh.cpp - SSH callers, the host's side. No SSH byte is parsed here: the
 * SSH gateway (ssh_gateway.h), forked before the host holds anything of
 * its callers, runs a process per connection, and the host keeps for each
 * connection a conn over the relay to that process (ssh_relay.h). A caller
 * logs in before it takes a line: each login request goes up through the
 * hooks and is answered with the conn's answer operation; once the caller
 * has a terminal, its conn goes to the connect hook like any other.
 */
#include "base/children.h"
#include "base/fd_pass.h"
#include "base/log.h"
#include "base/netaddr.h"
#include "base/options.h"
#include "transport/caller_accept.h"
#include "transport/listener.h"
#include "transport/sock_conn.h"
#include "transport/ssh_gateway.h"
#include "transport/ssh_key.h"
#include "transport/ssh_relay.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

/* Packets read from one relay per event, so that one busy caller does not
 * hold the loop. */
constexpr int READS_PER_EVENT = 16;

/* How long the gateway may take to say it is ready. */
constexpr int READY_MS = 10000;

struct ssh_conn : sock_conn {
    int handed;          /* given to the connect hook */
    int quiet;           /* its connect was not logged (the address's budget was spent) */
    std::string end_why; /* the child's reason, when it ended before a line */
};

static int listen_fd = -1;
static int bound_port;
static int control_fd = -1; /* to the gateway */
static ssh_key host_key;
static transport_hooks hooks;
static std::set<ssh_conn *> waiting; /* logging in, not handed on yet */

static ssh_conn *sc(conn *c) { return static_cast<ssh_conn *>(c); }

static void ssh_write(conn *c, const char *p, size_t n, int)
{
    /* The caller's terminal is raw: bytes go as they are, a CR included. */
    sc(c)->wire.append(p, n);
}

static void ssh_start(conn *c)
{
    /* The terminal's size and type came with the session: nothing to wait for. */
    conn_changed(c);
}

static void ssh_destroy(conn *c)
{
    ssh_conn *s = sc(c);
    sock_conn_close(s);
    waiting.erase(s);
    delete s;
}

static void ssh_answer(conn *c, login_verdict v, int64_t pause_ms, const std::string &text)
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
    sock_conn_packet(s, p);
    sock_conn_flush(s);
}

static const conn_ops ssh_ops = {ssh_start, ssh_write, sock_conn_flush, sock_conn_pending, ssh_destroy, ssh_answer};

/* The child has gone, or the relay failed. */
static void relay_lost(ssh_conn *s)
{
    if (s->handed) {
        sock_conn_close(s);
        s->gone = 1;
        return;
    }
    if (!s->quiet || log_budget(s->addr))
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
    size_t name_len = static_cast<unsigned char>(p[1]);
    login_request r{p[0] == METHOD_PASSWORD ? LOGIN_PASSWORD : LOGIN_NONE, std::string(p + 2, name_len),
                    std::string(p + 2 + name_len, n - 2 - name_len), "", ""};
    memset(p, 0, n);
    hooks.login(s, &r);
    std::fill(r.secret.begin(), r.secret.end(), '\0');
}

/* A key offered for a login (relay_key_decode says what it holds). */
static void on_key(ssh_conn *s, const char *p, size_t n)
{
    relay_key k;
    if (s->handed || relay_key_decode(p, n, &k) != 0)
        return;
    login_request r{k.is_signed ? LOGIN_KEY : LOGIN_KEY_PROBE, k.name, "", k.type, k.key};
    hooks.login(s, &r);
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
    hooks.connect(s);
}

/* One packet from the child. Returns 0 when the conn may be gone now. */
static int on_packet(ssh_conn *s, char *p, size_t n)
{
    switch (p[0]) {
    case RELAY_AUTH:
        on_auth(s, p + 1, n - 1);
        return 1;
    case RELAY_KEY:
        on_key(s, p + 1, n - 1);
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
    case RELAY_LOST:
        s->network_gone = 1;
        return 1;
    default:
        return 1;
    }
}

static void on_relay(int fd, uint32_t events, void *ctx)
{
    ssh_conn *s = static_cast<ssh_conn *>(ctx);
    if (events & EPOLLOUT)
        sock_conn_flush(s);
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

/* Hand the caller's socket and one end of a new relay to the gateway.
 * Returns the conn over the other end, or null with errno set. */
static ssh_conn *hand_to_gateway(int fd)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return nullptr;
    int pass[2] = {fd, sv[1]};
    char tag = 'C';
    ssize_t sent = fd_send(control_fd, &tag, 1, pass, 2, MSG_DONTWAIT);
    int err = errno;
    close(sv[1]);
    if (sent < 0) {
        close(sv[0]);
        errno = err;
        return nullptr;
    }
    ssh_conn *s = new ssh_conn{};
    sock_conn_init(s, &ssh_ops, "ssh", sv[0], EPOLLIN);
    s->packet_max = RELAY_PACKET_MAX;
    s->packet_type = RELAY_DATA;
    if (sock_conn_watch(s, on_relay) != 0) {
        err = errno;
        sock_conn_close(s);
        delete s;
        errno = err;
        return nullptr;
    }
    return s;
}

static void take_caller(int fd, const std::string &addr, const std::string &peer)
{
    /* Every connection that logs in is a process: the caps on callers
     * logging in keep a flood of connections from forking without end. */
    const char *told;
    const char *why = hooks.refusal(addr, &told);
    int loud = log_budget(addr);
    if (why != nullptr) {
        if (loud)
            log_event(LOG_HOST, "ssh connection from %s refused: %s", peer.c_str(), why);
        close(fd);
        return;
    }
    ssh_conn *s = control_fd == -1 ? nullptr : hand_to_gateway(fd);
    close(fd);
    if (s == nullptr) {
        log_event(LOG_HOST, "ssh connection from %s refused: cannot start its process: %s", peer.c_str(),
                  control_fd == -1 ? "the SSH gateway has ended" : strerror(errno));
        return;
    }
    s->peer = peer;
    s->addr = addr;
    s->quiet = !loud;
    waiting.insert(s);
    if (loud)
        log_event(LOG_HOST, "ssh connect from %s", peer.c_str());
}

/* The gateway has ended (the host hears it from the reaper). */
static void gateway_ended(pid_t, int, void *)
{
    log_event(LOG_HOST, "the SSH gateway has ended; no more SSH callers");
    if (control_fd != -1)
        close(control_fd);
    control_fd = -1;
}

/* Read the host key and start the gateway, before the host holds anything
 * the gateway must not. */
static int ssh_prepare(std::string *why)
{
    const host_options &o = options();
    if (!o.ssh.given)
        return 0;
    host_key = ssh_key_load(o.state_dir, why);
    if (host_key == nullptr)
        return -1;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        *why = std::string("cannot make the SSH gateway's socket: ") + strerror(errno);
        return -1;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(sv[0]);
        ssh_gateway_run(sv[1], host_key, ssh_times{o.login_timeout_ms, o.login_idle_ms, o.dead_peer_ms});
    }
    close(sv[1]);
    control_fd = sv[0];
    if (pid < 0) {
        *why = std::string("cannot start the SSH gateway: ") + strerror(errno);
        close(control_fd);
        control_fd = -1;
        return -1;
    }
    struct pollfd pfd = {control_fd, POLLIN, 0};
    char buf[512];
    ssize_t n = poll(&pfd, 1, READY_MS) == 1 ? recv(control_fd, buf, sizeof buf, 0) : -1;
    if (n != 1 || buf[0] != SSH_GATEWAY_READY) {
        *why = n > 1 && buf[0] == SSH_GATEWAY_FAILED
                   ? "the SSH gateway: " + std::string(buf + 1, static_cast<size_t>(n - 1))
                   : std::string("the SSH gateway did not start");
        close(control_fd);
        control_fd = -1;
        waitpid(pid, nullptr, 0);
        return -1;
    }
    children_add(pid, gateway_ended, nullptr);
    return 0;
}

static int ssh_listen(const transport_hooks &h, std::string *why)
{
    const endpoint &e = options().ssh;
    if (!e.given)
        return 0;
    hooks = h;
    listen_fd = accept_listen(e.addr, e.port, "ssh", take_caller, &bound_port, why);
    return listen_fd == -1 ? -1 : 0;
}

static void ssh_announce()
{
    if (listen_fd == -1)
        return;
    log_event(LOG_HOST, "SSH listening on %s port %d, host key fingerprint %s (ED25519)", options().ssh.addr.c_str(),
              bound_port, ssh_key_fingerprint(host_key).c_str());
}

/* Take no new callers, and end those that have not logged in yet. */
static void ssh_stop_listening()
{
    if (!accept_unlisten(&listen_fd))
        return;
    std::set<ssh_conn *> left = waiting;
    for (ssh_conn *s : left) {
        if (hooks.dropped != nullptr)
            hooks.dropped(s);
        ssh_destroy(s);
    }
}

/* At the exit: the gateway ends once its socket closes. */
static void ssh_close()
{
    if (control_fd != -1)
        close(control_fd);
    control_fd = -1;
    ssh_key_free(host_key);
    host_key = nullptr;
}

static void ssh_waiting(const std::string &addr, int *here, int *in_net, int *all)
{
    std::string net = network_of(addr);
    *here = *in_net = 0;
    for (const ssh_conn *w : waiting) {
        *here += w->addr == addr;
        *in_net += network_of(w->addr) == net;
    }
    *all = static_cast<int>(waiting.size());
}

static const listener ssh_listener = {
    "ssh", 1, ssh_prepare, ssh_listen, ssh_announce, ssh_stop_listening, ssh_close, ssh_waiting};
LISTENER(ssh_listener);
