/*
 * rlogin.cpp - the callers of other BBSes, which send them over RLogin: a
 * door game server's way in. Only the systems listed with --rlogin-system
 * may connect; a connection from any other address is turned away with one
 * line before a byte of it is read. The handshake names the system (by its
 * secret, or its address alone) and the caller, whom the system vouches
 * for: the caller logs in with no password (a vouched login, through the
 * hooks) and goes straight to the door the terminal type names.
 *
 * Unlike SSH's, this protocol's parsing runs in the host's loop: it is a
 * small state machine (rlogin_proto.h) that holds at most
 * RLOGIN_HANDSHAKE_MAX bytes of the handshake and RLOGIN_WINDOW_LEN bytes
 * of a window-size message, and does nothing costly with them.
 *
 * The per-address caps do not apply to these callers (all the callers of
 * one board come from one address); each system's own cap (max=N, by
 * default the number of lines) does.
 */
#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "transport/caller_accept.h"
#include "transport/listener.h"
#include "transport/net.h"
#include "transport/rlogin_proto.h"
#include "transport/sock_conn.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

/* What the caller's system is told when the connection is turned away.
 * Before the server's NUL, a refusal is a byte 1 and one line, which
 * RLogin clients show as an error. */
static const char NOT_LISTED[] = "This door server does not take callers from your address.";
static const char NO_HANDSHAKE[] = "That was no RLogin handshake this door server takes.";
static const char NOT_MATCHED[] = "Your system's entry at this door server does not match its handshake.";
static const char SYSTEM_FULL[] = "Too many callers of your system are here just now; please try again later.";
static const char TOO_SLOW[] = "The handshake did not come in time.";

struct rlogin_conn : sock_conn {
    rlogin_parser parser;
    const rlogin_system *sys; /* known once the handshake has been read */
    int handed;               /* given to the connect hook */
    int64_t deadline;         /* until it is handed on: the end of the time to log in */
};

static int listen_fd = -1;
static int timer_fd = -1;
static int bound_port;
static transport_hooks hooks;
static std::vector<rlogin_system> systems;
static std::set<rlogin_conn *> conns; /* every connection, handed on or not */

static rlogin_conn *rc(conn *c) { return static_cast<rlogin_conn *>(c); }

/* The callers a system may have here at once. */
static int system_max(const rlogin_system &s) { return s.max > 0 ? s.max : options().nlines; }

static void rlogin_write(conn *c, const char *p, size_t n, int)
{
    /* The caller's terminal is raw: bytes go as they are. */
    rc(c)->wire.append(p, n);
}

static void rlogin_start(conn *c)
{
    /* The terminal's type came with the handshake, and its size comes
     * whenever the client sends one: nothing to wait for. */
    conn_changed(c);
}

/* Arm the timer for the nearest deadline of a connection not handed on,
 * or disarm it when there is none. */
static void arm_timer()
{
    int64_t nearest = INT64_MAX;
    for (const rlogin_conn *r : conns)
        if (!r->handed)
            nearest = std::min(nearest, r->deadline);
    if (timer_fd != -1)
        timer_arm_at(timer_fd, nearest);
}

/* Wipe the handshake's first two strings: one of them is the secret. */
static void wipe_fields(rlogin_parser *p)
{
    for (int i = 0; i < 2; i++)
        std::fill(p->fields[i].begin(), p->fields[i].end(), '\0');
}

static void rlogin_destroy(conn *c)
{
    rlogin_conn *r = rc(c);
    if (!r->handed && hooks.dropped != nullptr)
        hooks.dropped(r);
    sock_conn_close(r);
    conns.erase(r);
    wipe_fields(&r->parser);
    delete r;
    arm_timer();
}

/* Read and drop what the peer has sent and we have not read, up to a
 * bound: a socket closed with unread bytes is reset, and a reset may
 * overtake the refusal's line. */
static void drop_unread(int fd)
{
    char buf[4096];
    for (int i = 0; i < 4 && recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0; i++) {
    }
}

/* Turn a connection that has not been let in away: logged with its
 * address, told in one line, closed. */
static void refuse(rlogin_conn *r, const std::string &why, const std::string &told)
{
    if (log_budget(r->addr))
        log_event(LOG_HOST, "rlogin connection from %s refused: %s", r->peer.c_str(), why.c_str());
    r->wire = "\001" + told + "\r\n";
    sock_conn_flush(r);
    drop_unread(r->fd);
    rlogin_destroy(r);
}

/* Typing from the caller, with its window-size messages taken out. What
 * comes before the caller has a line is dropped, but for the window's
 * size, which the line then starts with. */
static void take_typing(rlogin_conn *r, const char *p, size_t n)
{
    std::string typed;
    rlogin_window win{};
    if (rlogin_data(&r->parser, p, n, &typed, &win) > 0) {
        if (win.cols > 0)
            r->width = win.cols;
        if (win.rows > 0)
            r->height = win.rows;
        conn_changed(r);
    }
    if (!typed.empty())
        conn_deliver(r, typed.data(), typed.size());
}

static void rlogin_answer(conn *c, login_verdict v, int64_t, const std::string &text)
{
    rlogin_conn *r = rc(c);
    if (v != VERDICT_ACCEPT) {
        /* A vouched caller has no password to try again with. */
        refuse(r, text.empty() ? "the login was refused" : text, text.empty() ? NOT_MATCHED : text);
        return;
    }
    r->handed = 1;
    r->settled = 1;
    arm_timer();
    /* The server's NUL, then the urgent byte that asks for the window size. */
    r->wire.push_back('\0');
    sock_conn_flush(r);
    ::send(r->fd, "\x80", 1, MSG_OOB | MSG_NOSIGNAL | MSG_DONTWAIT);
    hooks.connect(r);
}

static const conn_ops rlogin_ops = {rlogin_start,      rlogin_write,   sock_conn_flush,
                                    sock_conn_pending, rlogin_destroy, rlogin_answer};

/* The callers of system s here now. */
static int callers_of(const rlogin_system *s)
{
    int n = 0;
    for (const rlogin_conn *r : conns)
        n += r->sys == s;
    return n;
}

/* The handshake is complete: whose caller is it, and may it come in. */
static void handshake_read(rlogin_conn *r)
{
    rlogin_caller who;
    const char *why = rlogin_identify(systems, r->addr, r->parser.fields, &who);
    wipe_fields(&r->parser);
    if (why != nullptr) {
        refuse(r, why, NOT_MATCHED);
        return;
    }
    if (callers_of(who.sys) >= system_max(*who.sys)) {
        refuse(r, who.sys->tag + " has " + std::to_string(system_max(*who.sys)) + " callers here already", SYSTEM_FULL);
        return;
    }
    r->sys = who.sys;
    r->term = who.term;
    r->ansi = term_is_ansi(who.term);
    r->vouched_by = who.sys->tag;
    r->door_code = who.door_code;
    r->leave_after_door = !who.sys->menu;
    log_event(LOG_HOST, "rlogin %s: a caller of %s, terminal \"%s\"", r->peer.c_str(), who.sys->tag.c_str(),
              who.term.c_str());
    login_request req{LOGIN_VOUCHED, who.name, "", "", ""};
    hooks.login(r, &req);
}

/* Bytes of a handshake that is not complete yet, and what comes after it. */
static void take_handshake(rlogin_conn *r, const char *p, size_t n)
{
    size_t used = rlogin_handshake(&r->parser, p, n);
    if (r->parser.phase == RLP_BAD) {
        std::string why = r->parser.why;
        if (r->parser.seen == RLOGIN_HANDSHAKE_MAX)
            why += " (" + std::to_string(RLOGIN_HANDSHAKE_MAX) + " bytes)";
        refuse(r, why, NO_HANDSHAKE);
        return;
    }
    if (r->parser.phase == RLP_DATA) {
        take_typing(r, p + used, n - used);
        handshake_read(r);
    }
}

static void on_socket(int, uint32_t events, void *ctx)
{
    rlogin_conn *r = static_cast<rlogin_conn *>(ctx);
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) {
        char buf[4096];
        ssize_t n = recv(r->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 && r->parser.phase == RLP_DATA) {
            take_typing(r, buf, static_cast<size_t>(n));
        } else if (n > 0) {
            take_handshake(r, buf, static_cast<size_t>(n));
            if (conns.count(r) == 0)
                return;
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            if (!r->handed) {
                log_event(LOG_HOST, "rlogin connection from %s ended before it was let in", r->peer.c_str());
                rlogin_destroy(r);
                return;
            }
            r->gone = 1;
        }
    }
    sock_conn_flush(r);
}

/* The time to log in is over for the connections that have not been let
 * in by now. */
static void on_timer(int, uint32_t, void *)
{
    timer_drain(timer_fd);
    int64_t now = now_ms();
    std::vector<rlogin_conn *> late;
    for (rlogin_conn *r : conns)
        if (!r->handed && now >= r->deadline)
            late.push_back(r);
    for (rlogin_conn *r : late)
        refuse(r, "no complete handshake within " + std::to_string(options().login_timeout_ms / 1000) + " s",
               TOO_SLOW);
    arm_timer();
}

/* Turn away a caller before it is a connection of ours. */
static void refuse_socket(int fd, const std::string &addr, const std::string &peer, const std::string &why,
                          const char *told)
{
    if (log_budget(addr))
        log_event(LOG_HOST, "rlogin connection from %s refused: %s", peer.c_str(), why.c_str());
    std::string line = "\001" + std::string(told) + "\r\n";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    drop_unread(fd);
    close(fd);
}

static void take_caller(int fd, const std::string &addr, const std::string &peer)
{
    /* Before a byte is read: the address must be a listed system's, and
     * its systems must have room. */
    int room = 0, here = 0;
    std::string tags;
    for (const rlogin_system &s : systems)
        if (rlogin_system_has(s, addr)) {
            room += system_max(s);
            tags += (tags.empty() ? "" : "+") + s.tag;
        }
    for (const rlogin_conn *r : conns)
        here += r->addr == addr;
    if (room == 0) {
        refuse_socket(fd, addr, peer, "the address is no listed system's", NOT_LISTED);
        return;
    }
    if (here >= room) {
        refuse_socket(fd, addr, peer, tags + " has " + std::to_string(room) + " callers here already", SYSTEM_FULL);
        return;
    }
    net_tune_caller(fd);
    rlogin_conn *r = new rlogin_conn{};
    sock_conn_init(r, &rlogin_ops, "rlogin", fd, EPOLLIN | EPOLLRDHUP);
    r->peer = peer;
    r->addr = addr;
    r->deadline = now_ms() + options().login_timeout_ms;
    if (sock_conn_watch(r, on_socket) != 0) {
        log_event(LOG_HOST, "rlogin connection from %s refused: cannot watch it: %s", peer.c_str(), strerror(errno));
        sock_conn_close(r);
        delete r;
        return;
    }
    conns.insert(r);
    arm_timer();
}

/* Read every --rlogin-system entry. Returns 0, or -1 with why. */
static int read_systems(std::string *why)
{
    systems.clear();
    const std::vector<std::string> &specs = options().rlogin_systems;
    for (size_t i = 0; i < specs.size(); i++) {
        rlogin_system s;
        std::string problem;
        if (rlogin_system_parse(specs[i], &s, &problem) != 0) {
            *why = "bad --rlogin-system entry " + std::to_string(i + 1) + ": " + problem;
            return -1;
        }
        for (const rlogin_system &o : systems)
            if (strcasecmp(o.tag.c_str(), s.tag.c_str()) == 0) {
                *why = "two --rlogin-system entries have the tag " + s.tag;
                return -1;
            }
        systems.push_back(s);
    }
    return 0;
}

static int rlogin_listen(const transport_hooks &h, std::string *why)
{
    if (read_systems(why) != 0)
        return -1;
    const endpoint &e = options().rlogin;
    if (!e.given)
        return 0;
    hooks = h;
    timer_fd = events_timer(on_timer, nullptr);
    if (timer_fd == -1) {
        *why = std::string("cannot watch the RLogin handshakes' time: ") + strerror(errno);
        return -1;
    }
    listen_fd = accept_listen(e.addr, e.port, "rlogin", take_caller, &bound_port, why);
    if (listen_fd == -1) {
        events_timer_close(&timer_fd);
        return -1;
    }
    return 0;
}

static void rlogin_announce()
{
    if (listen_fd == -1)
        return;
    log_event(LOG_HOST, "RLogin listening on %s port %d for %zu listed system%s", options().rlogin.addr.c_str(),
              bound_port, systems.size(), systems.size() == 1 ? "" : "s");
    for (const rlogin_system &s : systems)
        if (s.secret.empty())
            log_event(LOG_HOST, "rlogin: %s has no secret: whoever can connect from its address is taken for it",
                      s.tag.c_str());
}

/* Take no new callers, and end those that have not been let in. */
static void rlogin_stop_listening()
{
    if (!accept_unlisten(&listen_fd))
        return;
    std::vector<rlogin_conn *> left;
    for (rlogin_conn *r : conns)
        if (!r->handed)
            left.push_back(r);
    for (rlogin_conn *r : left)
        rlogin_destroy(r);
}

static void rlogin_close() { events_timer_close(&timer_fd); }

/* No waiting operation: the connections being let in are the listed
 * systems', which the caps on callers logging in do not cover; each
 * system's cap and the time to log in bound them. */
static const listener rlogin_listener = {"rlogin", 5, nullptr, rlogin_listen, rlogin_announce, rlogin_stop_listening,
                                         rlogin_close, nullptr};
LISTENER(rlogin_listener);
