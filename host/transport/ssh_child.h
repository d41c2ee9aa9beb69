/*
 * ssh_child.h - one SSH connection, run in a process of its own that the SSH
 * gateway forks (ssh_gateway.h): the key exchange, the login requests (each
 * asked of the host), the terminal, and then the caller's bytes both ways
 * over the relay (ssh_relay.h). The bytes a hostile client sends before its
 * login are parsed here, where a fault ends only that client's connection
 * and finds nothing of the host's, and the host's event loop never waits on
 * SSH.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_SSH_CHILD_H
#define HOST_TRANSPORT_SSH_CHILD_H

#include <cstdint>
#include <libssh/libssh.h>

/* The times a connection has: login_ms to log in and open a terminal,
 * idle_ms between one request and the next meanwhile, and dead_ms for a
 * caller whose network has gone silent (0: never), who is sent SSH
 * keepalives in the meantime. */
struct ssh_times {
    int64_t login_ms, idle_ms, dead_ms;
};

/* Serve the caller on sock, talking to the host on relay. Never returns. */
[[noreturn]] void ssh_child_run(int sock, int relay, ssh_key key, const ssh_times &t);

#endif
