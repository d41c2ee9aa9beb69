/*
 * ssh.h - SSH callers: the listening socket, a child process per
 * connection that speaks SSH (ssh_child.h), and the conn the host keeps for
 * it. A caller logs in before it takes a line: each login request is handed
 * up through the hooks, and answered with ssh_answer. Once the caller has a
 * terminal, its conn goes to the connect hook like any other transport's.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_SSH_H
#define HOST_TRANSPORT_SSH_H

#include "transport/transport.h"

#include <cstdint>
#include <libssh/libssh.h>
#include <string>
#include <sys/types.h>

/* The host's answer to a login request. */
enum ssh_verdict { VERDICT_ACCEPT = 1, VERDICT_REJECT, VERDICT_DISCONNECT };

/* What the SSH transport asks of the layers above. */
struct ssh_hooks {
    /* A logged-in caller has a terminal: start it (ops->start) or turn it
     * away (conn_refuse). */
    void (*connected)(conn *c);
    /* Why one more connection may not come from addr (for the log), or
     * null when it may. */
    const char *(*refusal)(const std::string &addr);
    /* A login request, with a password or (method "none") without. */
    void (*auth)(conn *c, int with_password, const std::string &name, const std::string &password);
    /* The connection ended before it was handed on: forget c->owner. */
    void (*dropped)(conn *c);
};

/* Listen for SSH callers on addr:port with the host key. Returns 0 with the
 * bound port, or -1 with the reason in why. */
int ssh_listen(const std::string &addr, int port, ssh_key key, const ssh_hooks &hooks, int *bound_port,
               std::string *why);
/* Stop taking new callers, and end those that have not logged in yet. */
void ssh_stop_listening();
/* Answer c's login request: let it in (with c->auth_user or c->auth_new
 * set), refuse it after pause_ms, or end the connection after pause_ms with
 * text as the reason. */
void ssh_answer(conn *c, ssh_verdict v, int64_t pause_ms, const std::string &text);
/* The SSH connections logging in without a line yet: from addr, and in
 * all. */
void ssh_waiting(const std::string &addr, int *here, int *all);
/* Nonzero when pid was an SSH connection's child (the reaper says nothing
 * of it). */
int ssh_child_reaped(pid_t pid);

#endif
