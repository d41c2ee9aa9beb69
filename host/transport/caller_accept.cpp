/*
 * caller_accept.cpp - accepting callers, and holding a proxy's connection
 * until its header has been read.
 */
#include "transport/caller_accept.h"

#include "base/clock.h"
#include "base/events.h"
#include "base/log.h"
#include "base/options.h"
#include "transport/net.h"
#include "transport/proxy_header.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <list>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

/* One listening socket and what becomes of its callers. */
struct way_in {
    int listen_fd;
    const char *kind;
    caller_taker take;
};

/* A listed proxy's connection whose header is not whole yet. */
struct held_conn {
    int fd;
    const way_in *way;
    std::string addr, peer; /* the proxy's */
    int64_t deadline;
    proxy_parser parser;
};

static std::list<way_in> ways;
static std::set<held_conn *> held;
static int timer_fd = -1;

/* Arm the timer for the nearest deadline, or disarm it when none holds. */
static void arm_timer()
{
    int64_t nearest = INT64_MAX;
    for (const held_conn *h : held)
        nearest = std::min(nearest, h->deadline);
    timer_arm_at(timer_fd, nearest);
}

/* Let go of a held connection; its socket is closed unless it was handed on. */
static void release(held_conn *h, int close_socket)
{
    events_remove(h->fd);
    if (close_socket)
        close(h->fd);
    held.erase(h);
    delete h;
    if (timer_fd != -1)
        arm_timer();
}

/* A proxy's connection is closed for why, and logged. */
static void refuse(const way_in *w, int fd, const std::string &addr, const std::string &peer, const std::string &why)
{
    if (log_budget(addr))
        log_event(LOG_HOST, "%s connection from proxy %s closed: %s", w->kind, peer.c_str(), why.c_str());
    close(fd);
}

/* The same for a held connection. */
static void refuse_held(held_conn *h, const std::string &why)
{
    if (log_budget(h->addr))
        log_event(LOG_HOST, "%s connection from proxy %s closed: %s", h->way->kind, h->peer.c_str(), why.c_str());
    release(h, 1);
}

/* The header is whole: the caller goes on with the address it names. */
static void hand_on(held_conn *h)
{
    const way_in *w = h->way;
    int fd = h->fd;
    std::string addr = h->addr, peer = h->peer;
    if (h->parser.named) {
        addr = h->parser.addr;
        peer = addr + ":" + std::to_string(h->parser.port);
    }
    release(h, 0);
    w->take(fd, addr, peer);
}

/* Read what the header may still take, never a byte past it. */
static void on_held(int, uint32_t, void *ctx)
{
    held_conn *h = static_cast<held_conn *>(ctx);
    char buf[PROXY_V2_MAX];
    for (;;) {
        size_t want = proxy_want(&h->parser);
        ssize_t n = recv(h->fd, buf, want, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n > 0)
            proxy_take(&h->parser, buf, static_cast<size_t>(n));
        if (n <= 0 || h->parser.phase == PXP_BAD) {
            refuse_held(h, n <= 0 ? "it ended before its PROXY header was whole" : h->parser.why);
            return;
        }
        if (h->parser.phase == PXP_DONE) {
            hand_on(h);
            return;
        }
    }
}

/* The time to log in is over for the connections still held. */
static void on_timer(int, uint32_t, void *)
{
    timer_drain(timer_fd);
    int64_t now = now_ms();
    std::vector<held_conn *> late;
    for (held_conn *h : held)
        if (now >= h->deadline)
            late.push_back(h);
    for (held_conn *h : late)
        refuse_held(h, "no whole PROXY header within " + std::to_string(options().login_timeout_ms / 1000) + " s");
    arm_timer();
}

int caller_from_proxy(const std::string &addr)
{
    for (const net_range &r : options().proxy_from)
        if (net_range_has(r, addr))
            return 1;
    return 0;
}

static void on_listen(int, uint32_t, void *ctx)
{
    const way_in *w = static_cast<const way_in *>(ctx);
    std::string addr, peer;
    int fd = net_accept(w->listen_fd, &addr, &peer);
    if (fd == -1)
        return;
    if (!caller_from_proxy(addr)) {
        w->take(fd, addr, peer);
        return;
    }
    if (held.size() >= PROXY_HELD_MAX) {
        refuse(w, fd, addr, peer,
               std::to_string(PROXY_HELD_MAX) + " connections from proxies wait for their header already");
        return;
    }
    held_conn *h = new held_conn{fd, w, addr, peer, now_ms() + options().login_timeout_ms, proxy_parser{}};
    if (events_add(fd, EPOLLIN | EPOLLRDHUP, on_held, h) != 0) {
        refuse(w, fd, addr, peer, std::string("cannot watch it: ") + strerror(errno));
        delete h;
        return;
    }
    held.insert(h);
    arm_timer();
}

static int accept_callers(int listen_fd, const char *kind, caller_taker take)
{
    if (timer_fd == -1 && (timer_fd = events_timer(on_timer, nullptr)) == -1)
        return -1;
    ways.push_back(way_in{listen_fd, kind, take});
    if (events_add(listen_fd, EPOLLIN, on_listen, &ways.back()) != 0) {
        int err = errno;
        ways.pop_back();
        errno = err;
        return -1;
    }
    return 0;
}

int accept_listen(const std::string &addr, int port, const char *kind, caller_taker take, int *bound_port,
                  std::string *why)
{
    int fd = net_listen(addr, port, bound_port, why);
    if (fd == -1)
        return -1;
    if (accept_callers(fd, kind, take) != 0) {
        *why = std::string("cannot watch the ") + kind + " socket: " + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

int accept_unlisten(int *fd)
{
    if (*fd == -1)
        return 0;
    int listen_fd = *fd;
    events_remove(listen_fd);
    std::vector<held_conn *> left;
    for (held_conn *h : held)
        if (h->way->listen_fd == listen_fd)
            left.push_back(h);
    for (held_conn *h : left)
        release(h, 1);
    ways.remove_if([listen_fd](const way_in &w) { return w.listen_fd == listen_fd; });
    if (ways.empty())
        events_timer_close(&timer_fd);
    close(listen_fd);
    *fd = -1;
    return 1;
}
