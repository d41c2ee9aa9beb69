/*
 * telnet.cpp - telnet callers: the listening socket, and the negotiation
 * at connect (WILL ECHO, WILL SGA, DO NAWS, DO TTYPE); the telnet layer
 * between a caller's socket and its conn is telnet_conn.h's.
 */
#include "base/log.h"
#include "base/options.h"
#include "core/core.h"
#include "transport/caller_accept.h"
#include "transport/listener.h"
#include "transport/net.h"
#include "transport/telnet_conn.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

// Accepts telnet callers and turns each socket into a conn that is handed to the host. The
// listener table at the end gives the host its entry points: listening stores the hooks, accepted
// sockets go through take_caller to hooks.connect, and the conn's start operation later begins
// reading and negotiating. The hooks, the listening descriptor and the bound port are state shared
// between these steps.
static int listen_fd = -1;
static int bound_port;
static transport_hooks hooks;

static void telnet_start(conn *c)
{
    telnet_conn *t = static_cast<telnet_conn *>(c);
    telnet_conn_watch(t);
    telnet_conn_negotiate(t);
}

static void telnet_destroy(conn *c)
{
    telnet_conn *t = static_cast<telnet_conn *>(c);
    // Closing leaves t itself allocated, so the delete must follow it.
    telnet_conn_close(t);
    delete t;
}

static const conn_ops telnet_ops = {telnet_start, telnet_conn_write, sock_conn_flush, sock_conn_pending, telnet_destroy,
                                    nullptr};

static void take_caller(int fd, const std::string &addr, const std::string &peer)
{
    net_tune_caller(fd);

    telnet_conn *t = new telnet_conn{};
    sock_conn_init(t, &telnet_ops, "telnet", fd, EPOLLIN | EPOLLRDHUP);
    t->peer = peer;
    t->addr = addr;
    // The layer goes on after sock_conn_init, since it needs the sock_conn fields filled.
    telnet_conn_init(t);
    hooks.connect(t);
}

static int telnet_listen(const transport_hooks &h, std::string *why)
{
    const endpoint &e = options().listen;
    // Stored before the socket is opened, because take_caller uses them for each caller.
    hooks = h;
    listen_fd = accept_listen(e.addr, e.port, "telnet", take_caller, &bound_port, why);
    return listen_fd == -1 ? -1 : 0;
}

static void telnet_announce()
{
    log_event(LOG_HOST, "%s listening on %s port %d with %d lines", HOST_VERSION, options().listen.addr.c_str(),
              bound_port, options().nlines);
}

static void telnet_stop_listening() { accept_unlisten(&listen_fd); }

static const listener telnet_listener = {"telnet", 0, nullptr, telnet_listen, telnet_announce,
                                         telnet_stop_listening, nullptr, nullptr};
LISTENER(telnet_listener);
