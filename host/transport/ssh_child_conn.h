/*
 * ssh_child_conn.h - the state of an SSH connection's child process, shared
 * by its channel side (ssh_child.cpp) and its login side
 * (ssh_child_login.cpp). It runs in the child process only.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_SSH_CHILD_CONN_H
#define HOST_TRANSPORT_SSH_CHILD_CONN_H

#include <cstddef>
#include <cstdint>
#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <string>

struct child {
    ssh_session s;
    ssh_event ev;
    ssh_channel chan;
    struct ssh_channel_callbacks_struct cb;
    int relay;
    int64_t deadline; /* the end of the login time */
    int64_t idle_ms;  /* the longest wait for a request before the session */
    int64_t idle_end;
    int authed, has_pty, started, no_terminal;
    int width, height;
    std::string term;
    std::string kbd_user; /* the name of a keyboard-interactive login under way */
    std::string out;      /* bytes from the host the channel has not taken */
    int relay_watched;
    int host_gone;
    int network_gone;     /* the caller's network stopped answering */
    int peer_closed;      /* the client has closed the channel */
    int leaving;          /* leave has begun */
    std::string stop;     /* set by a handler: end the connection, why */
    std::string farewell; /* the disconnect text to send then, if any */
    int64_t burst_start;
    int burst;
    int auth_requests;
};

/* One packet to the host; blocking, since only this connection waits. */
void relay_send(child *ch, char type, const char *p, size_t n);
void relay_send(child *ch, char type, const std::string &body);
/* End the connection for why (the first reason given stands), with the
 * farewell as the disconnect text when it is not null. */
void set_stop(child *ch, const char *why, const char *farewell);
/* End the connection now (ssh_child.cpp says how), and exit. */
[[noreturn]] void leave(child *ch);
/* A request has come: ends the connection when there have been too many
 * in a second, or too many login requests in all. */
void count_request(child *ch, int login);

/* The login methods' callbacks (none, password, public key) in cb. */
void child_login_callbacks(struct ssh_server_callbacks_struct *cb);
/* Keyboard-interactive logins, which libssh leaves to the message handler:
 * one prompt, "Password: ", unless the name needs no password. Returns as
 * a message callback does. */
int child_kbdint(child *ch, ssh_message m);

#endif
