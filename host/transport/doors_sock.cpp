/*
 * doors_sock.cpp - the callers of other BBS software on this machine, which
 * runs the game as one of its doors: qvxt-door, run by that BBS for its
 * caller, connects to doors.sock in the state directory and hands the
 * caller over with what the BBS's drop file says of it (doors_proto.h). A
 * caller on a telnet socket comes as that socket itself, on which the host
 * speaks telnet with no opening negotiation (the BBS has negotiated
 * already); a caller on qvxt-door's standard input and output has its bytes
 * relayed over the doors socket.
 *
 * The BBS vouches for its caller: the caller logs in with no password as
 * NAME@TAG (a vouched login, through the hooks) and goes straight to its
 * door. When the door ends, when the time the BBS gave is up, or when the
 * host stops, the host closes its own copy of the caller's socket (never
 * shutting it down: the BBS holds the connection too) and its end of the
 * doors socket, and the BBS has its caller back.
 *
 * Only the host's user, root and the host's group may use the socket: its
 * mode is 0660 with the host's group, and each peer's credentials are
 * checked as well.
 */
#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "transport/doors_proto.h"
#include "transport/listener.h"
#include "transport/telnet_conn.h"
#include "transport/unix_sock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netdb.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

/* The notice that the time is nearly up comes this long before its end. */
constexpr int64_t LAST_MINUTE_MS = 60 * 1000;

/* The BBS's name in the caller's notices: printable, and this long at
 * most. */
constexpr size_t BBS_NAME_MAX = 40;

static const char NOT_ALLOWED[] = "Only the host's user, root and the host's group may use the doors socket.";
static const char NO_HELLO[] = "qvxt-door did not say who the caller is.";
static const char STOPPING[] = "The BBS is shutting down.";

struct door_conn : telnet_conn {
    int ctl;        /* the connection to qvxt-door; when relayed, fd is this too */
    int relayed;    /* the caller's bytes come over ctl; else fd is the caller's own socket */
    int helloed;    /* the hello has come */
    int handed;     /* given to the connect hook */
    int started;    /* on a line: the visit has begun */
    unsigned uid;   /* qvxt-door's user */
    pid_t pid;      /* and process */
    std::string bbs;  /* the BBS's name for the caller's notices */
    std::string told; /* what was written before the visit began */
    int64_t seconds;  /* the time the BBS gave, 0 for no limit */
    int64_t deadline; /* until the hello has come: the end of the time to send it */
    int64_t notice_at, end_at; /* the last minute's notice, and the end of the time; 0 once done or for none */
};

static int listen_fd = -1;
static int timer_fd = -1;
static std::string socket_path;
static transport_hooks hooks;
static std::set<door_conn *> conns;

static door_conn *dc(conn *c) { return static_cast<door_conn *>(c); }

/* Arm the timer for the nearest moment a connection waits for, or disarm
 * it when none does. */
static void arm_timer()
{
    int64_t nearest = INT64_MAX;
    for (const door_conn *d : conns) {
        if (!d->handed)
            nearest = std::min(nearest, d->deadline);
        for (int64_t at : {d->notice_at, d->end_at})
            if (d->started && at != 0)
                nearest = std::min(nearest, at);
    }
    if (timer_fd != -1)
        timer_arm_at(timer_fd, nearest);
}

/* One packet to qvxt-door, behind what waits for a relayed caller. */
static void to_door(door_conn *d, const std::string &packet)
{
    if (d->relayed) {
        sock_conn_packet(d, packet);
        sock_conn_flush(d);
    } else {
        door_send(d->ctl, packet, -1);
    }
}

/* The refusal's one line: what the host wrote, line ends taken out. */
static std::string one_line(const std::string &text)
{
    std::string out;
    for (char ch : text)
        if (ch == '\r' || ch == '\n')
            out += out.empty() || out.back() == ' ' ? "" : " ";
        else
            out += ch;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

static void door_destroy(conn *c)
{
    door_conn *d = dc(c);
    if (!d->handed && hooks.dropped != nullptr)
        hooks.dropped(d);
    if (!d->started)
        to_door(d, std::string(1, DOOR_REFUSED) + (d->told.empty() ? NO_HELLO : one_line(d->told)));
    if (d->fd == d->ctl) {
        /* Before the hello, and for a relayed caller, fd is the doors
         * socket's connection itself. */
        sock_conn_close(d);
    } else {
        telnet_conn_close(d);
        events_remove(d->ctl);
        close(d->ctl);
    }
    conns.erase(d);
    delete d;
    arm_timer();
}

/* Turn away a connection that has not been let in: logged, and told to
 * qvxt-door in one line. */
static void refuse(door_conn *d, const std::string &why, const std::string &told)
{
    log_event(LOG_HOST, "doors socket: uid %u pid %d refused: %s", d->uid, static_cast<int>(d->pid), why.c_str());
    d->told = told;
    door_destroy(d);
}

static void door_write(conn *c, const char *p, size_t n, int text_mode)
{
    door_conn *d = dc(c);
    if (!d->started)
        d->told.append(p, n); /* the host's own refusal, which qvxt-door shows */
    else if (d->relayed)
        d->wire.append(p, n); /* the caller's terminal is raw: bytes go as they are */
    else
        telnet_conn_write(d, p, n, text_mode);
}

static void door_start(conn *c)
{
    door_conn *d = dc(c);
    d->started = 1;
    to_door(d, std::string(1, DOOR_WELCOME));
    if (!d->relayed && telnet_conn_watch(d) != 0)
        d->gone = 1;
    if (d->seconds > 0) {
        d->end_at = now_ms() + d->seconds * 1000;
        d->notice_at = std::max(now_ms(), d->end_at - LAST_MINUTE_MS);
        arm_timer();
    }
    conn_changed(d);
}

static void door_answer(conn *c, login_verdict v, int64_t, const std::string &text)
{
    door_conn *d = dc(c);
    if (v != VERDICT_ACCEPT) {
        refuse(d, text.empty() ? "the login was refused" : text, text.empty() ? "The login was refused." : text);
        return;
    }
    d->handed = 1;
    arm_timer();
    hooks.connect(d);
}

static const conn_ops door_ops = {door_start,        door_write,   sock_conn_flush,
                                  sock_conn_pending, door_destroy, door_answer};

/* "ADDR:PORT" of the caller's socket, and ADDR alone; "local" when it
 * has no address of the network's. */
static void peer_of(int fd, std::string *addr, std::string *peer)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0 ||
        (ss.ss_family != AF_INET && ss.ss_family != AF_INET6) ||
        getnameinfo(reinterpret_cast<sockaddr *>(&ss), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        *addr = *peer = "local";
        return;
    }
    *addr = host;
    *peer = std::string(host) + ":" + serv;
}

/* The BBS's name as the caller's notices show it. */
static std::string shown_name(const std::string &bbs)
{
    std::string out;
    for (char ch : bbs)
        if (static_cast<unsigned char>(ch) >= ' ' && ch != '\x7f' && out.size() < BBS_NAME_MAX)
            out += ch;
    return out.empty() ? "the BBS" : out;
}

/* A stream socket, as the caller's connection must be. */
static int is_stream_socket(int fd)
{
    int type = 0;
    socklen_t len = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

static void on_ctl(int, uint32_t events, void *ctx);

/* The hello: who the caller is, and on what. Its login goes up to the
 * hooks, which answer through door_answer. */
static void take_hello(door_conn *d, const char *p, size_t n, int passed)
{
    door_hello h;
    std::string why;
    if (door_hello_decode(p, n, &h, &why) != 0) {
        if (passed != -1)
            close(passed);
        refuse(d, why, NO_HELLO);
        return;
    }
    const char *unfit = h.on_socket && passed == -1                ? "the caller's socket did not come with the hello"
                        : !h.on_socket && passed != -1             ? "a descriptor came unasked"
                        : passed != -1 && !is_stream_socket(passed) ? "what came as the caller's socket is no stream socket"
                                                                    : nullptr;
    if (unfit != nullptr) {
        if (passed != -1)
            close(passed);
        refuse(d, unfit, NO_HELLO);
        return;
    }
    d->helloed = 1;
    if (h.on_socket) {
        /* The doors socket goes on being watched on its own; fd becomes
         * the caller's, watched once the visit begins. Its flags are the
         * BBS's as well as ours, so they are left as they are. */
        events_remove(d->ctl);
        d->watching = 0;
        d->fd = passed;
        d->watch_in = EPOLLIN | EPOLLRDHUP;
        if (telnet_conn_init(d) != 0 || events_add(d->ctl, EPOLLIN, on_ctl, d) != 0) {
            refuse(d, "cannot take the caller's socket", NO_HELLO);
            return;
        }
        d->naws_seen = d->ttype_seen = 1;
        peer_of(passed, &d->addr, &d->peer);
    } else {
        d->relayed = 1;
        d->packet_max = DOOR_PACKET_MAX;
        d->packet_type = DOOR_DATA;
        d->addr = d->peer = "local";
    }
    d->width = h.cols;
    d->height = h.rows;
    d->ansi = h.ansi;
    d->settled = 1;
    d->vouched_by = h.tag.empty() ? options().local_tag : h.tag;
    d->door_code = h.door;
    d->leave_after_door = 1;
    d->bbs = shown_name(h.bbs);
    d->seconds = h.seconds;
    std::string on = h.on_socket ? "on its socket from " + d->peer : "relayed";
    std::string time = h.seconds > 0 ? std::to_string(h.seconds) + " s given" : "no time limit";
    log_event(LOG_HOST, "doors socket: a caller of %s from %s node %s (uid %u pid %d), %s, %dx%d, %s",
              d->vouched_by.c_str(), d->bbs.c_str(), h.node.empty() ? "?" : h.node.c_str(), d->uid,
              static_cast<int>(d->pid), on.c_str(), d->width, d->height, time.c_str());
    login_request req{LOGIN_VOUCHED, h.name, "", "", ""};
    hooks.login(d, &req);
}

/* qvxt-door has gone: the visit ends, or the connection that never began
 * one does. */
static void door_gone(door_conn *d)
{
    if (d->handed) {
        d->gone = 1;
        return;
    }
    log_event(LOG_HOST, "doors socket: uid %u pid %d left before its caller was let in", d->uid,
              static_cast<int>(d->pid));
    door_destroy(d);
}

/* A packet from qvxt-door, or its end. One packet an event: the loop
 * comes back for the next. */
static void on_ctl(int, uint32_t events, void *ctx)
{
    door_conn *d = static_cast<door_conn *>(ctx);
    if (d->relayed && (events & EPOLLOUT))
        sock_conn_flush(d);
    if (d->gone)
        return;
    char buf[DOOR_PACKET_MAX + 1];
    int passed;
    ssize_t n = door_recv(d->ctl, buf, sizeof buf, &passed, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        door_gone(d);
        return;
    }
    if (!d->helloed) {
        take_hello(d, buf, static_cast<size_t>(n), passed);
        return;
    }
    if (passed != -1)
        close(passed);
    if (buf[0] == DOOR_DATA && d->relayed && d->started)
        conn_deliver(d, buf + 1, static_cast<size_t>(n) - 1);
}

/* Tell the caller something of its time, as a notice of its own line. */
static void time_notice(door_conn *d, const std::string &text)
{
    std::string line = "\r\n[" + text + "]\r\n";
    d->ops->write(d, line.data(), line.size(), 1);
    sock_conn_flush(d);
}

static void on_timer(int, uint32_t, void *)
{
    timer_drain(timer_fd);
    int64_t now = now_ms();
    std::vector<door_conn *> late;
    for (door_conn *d : conns) {
        if (!d->handed && now >= d->deadline) {
            late.push_back(d);
            continue;
        }
        if (!d->started || d->gone)
            continue;
        if (d->notice_at != 0 && now >= d->notice_at) {
            d->notice_at = 0;
            time_notice(d, "One minute left: then back to " + d->bbs + ".");
        }
        if (d->end_at != 0 && now >= d->end_at) {
            d->end_at = 0;
            time_notice(d, "Your time is up: back to " + d->bbs + ".");
            log_event(d->log_line, "the time %s gave is up (%lld s)", d->bbs.c_str(),
                      static_cast<long long>(d->seconds));
            d->gone = 1;
        }
    }
    for (door_conn *d : late)
        refuse(d, "no hello within " + std::to_string(options().login_timeout_ms / 1000) + " s", NO_HELLO);
    arm_timer();
}

/* Nonzero when the peer's supplementary groups hold gid. */
static int peer_in_group(int fd, gid_t gid)
{
    std::vector<gid_t> groups(64);
    socklen_t len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) != 0) {
        if (errno != ERANGE)
            return 0;
        groups.resize(len / sizeof(gid_t) + 1);
        len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) != 0)
            return 0;
    }
    groups.resize(len / sizeof(gid_t));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

static void on_listen(int, uint32_t, void *)
{
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd == -1)
        return;
    struct ucred cred {};
    socklen_t len = sizeof cred;
    int known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    if (!known || (cred.uid != 0 && cred.uid != geteuid() && cred.gid != getegid() && !peer_in_group(fd, getegid()))) {
        log_event(LOG_HOST, "doors socket: uid %u refused: it is neither the host's user, root, nor of its group",
                  static_cast<unsigned>(cred.uid));
        door_send(fd, std::string(1, DOOR_REFUSED) + NOT_ALLOWED, -1);
        close(fd);
        return;
    }
    door_conn *d = new door_conn{};
    sock_conn_init(d, &door_ops, "door", fd, EPOLLIN);
    d->ctl = fd;
    d->uid = cred.uid;
    d->pid = cred.pid;
    d->peer = d->addr = "local";
    d->deadline = now_ms() + options().login_timeout_ms;
    if (sock_conn_watch(d, on_ctl) != 0) {
        close(fd);
        delete d;
        return;
    }
    conns.insert(d);
    arm_timer();
}

static int doors_listen(const transport_hooks &h, std::string *why)
{
    if (const char *problem = board_tag_problem(options().local_tag)) {
        *why = "bad --local-tag '" + options().local_tag + "': " + problem;
        return -1;
    }
    std::string path = doors_socket_path(options().state_dir);
    int fd = unix_listen(path, SOCK_SEQPACKET, 0660, 16, on_listen, "doors socket", why);
    if (fd == -1)
        return -1;
    timer_fd = events_timer(on_timer, nullptr);
    if (timer_fd == -1) {
        *why = std::string("cannot watch the doors socket: ") + strerror(errno);
        unix_unlisten(&fd, path);
        return -1;
    }
    listen_fd = fd;
    socket_path = path;
    hooks = h;
    return 0;
}

static void doors_announce()
{
    if (listen_fd != -1)
        log_event(LOG_HOST, "doors socket %s takes the callers of BBS software on this machine (tag %s by default)",
                  socket_path.c_str(), options().local_tag.c_str());
}

/* Take no new callers: the socket goes, so that qvxt-door finds no host,
 * and the connections that have not been let in end. */
static void doors_stop()
{
    if (listen_fd == -1)
        return;
    unix_unlisten(&listen_fd, socket_path);
    std::vector<door_conn *> left;
    for (door_conn *d : conns)
        if (!d->handed)
            left.push_back(d);
    for (door_conn *d : left)
        refuse(d, "the host is shutting down", STOPPING);
}

static void doors_close()
{
    doors_stop();
    events_timer_close(&timer_fd);
}

/* No waiting operation: the callers being let in are vouched for by BBS
 * software the host's group runs, which the caps on callers logging in do
 * not cover; the time to send the hello bounds them. */
static const listener doors_listener = {"doors", 6, nullptr, doors_listen, doors_announce, doors_stop, doors_close,
                                        nullptr};
LISTENER(doors_listener);
