/*
 * ssh_gateway.cpp - the SSH gateway process.
 */
#include "transport/ssh_gateway.h"

#include "base/confine.h"
#include "base/fd_pass.h"
#include "transport/ssh_child.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

/* The gateway holds its control socket and, for a moment, the two
 * descriptors of one caller; a caller's process holds its socket and its
 * relay. Past those, the standard three and a few for the libraries. */
constexpr int GATEWAY_FDS = 16;
constexpr int CALLER_FDS = 16;
/* Neither holds more than a few megabytes; this is far past what either
 * needs, and far below what a runaway could take from the machine. */
constexpr size_t GATEWAY_MEMORY = 256u << 20;

/* Where the gateway keeps its control socket, and a caller's process its
 * two descriptors (keep_descriptors puts them there). */
constexpr int CONTROL_FD = FIRST_KEPT_FD;
constexpr int CALLER_SOCK_FD = FIRST_KEPT_FD, CALLER_RELAY_FD = FIRST_KEPT_FD + 1;

/* One packet with two descriptors. Returns 0 with them in fds, 1 for a
 * packet without them (ignored), -1 when the host has gone. */
static int take_caller(int control, int fds[2])
{
    char b;
    ssize_t n = fd_recv(control, &b, 1, fds, 2, 0);
    if (n <= 0)
        return -1;
    return fds[0] == -1 ? 1 : 0;
}

/* The caller's process: its two descriptors in their places, nothing else. */
[[noreturn]] static void run_caller(int sock, int relay, ssh_key key, const ssh_times &t)
{
    int keep[] = {sock, relay};
    if (keep_descriptors(keep, 2) != 0)
        _exit(1);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP})
        signal(sig, SIG_DFL);
    std::string why;
    if (confine_process(confinement{CALLER_FDS, GATEWAY_MEMORY}, &why) != 0)
        _exit(1);
    ssh_child_run(CALLER_SOCK_FD, CALLER_RELAY_FD, key, t);
}

void ssh_gateway_run(int control_fd, ssh_key key, const ssh_times &t)
{
    /* Its callers' processes are reaped by the kernel: the host learns of
     * each one's end from its relay. */
    signal(SIGCHLD, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (keep_descriptors(&control_fd, 1) != 0)
        _exit(1);
    std::string why;
    if (confine_process(confinement{GATEWAY_FDS, GATEWAY_MEMORY}, &why) != 0) {
        std::string failed = SSH_GATEWAY_FAILED + why;
        (void)!send(CONTROL_FD, failed.data(), failed.size(), MSG_NOSIGNAL);
        _exit(1);
    }
    (void)!send(CONTROL_FD, &SSH_GATEWAY_READY, 1, MSG_NOSIGNAL);
    for (;;) {
        int fds[2];
        int rc = take_caller(CONTROL_FD, fds);
        if (rc < 0)
            _exit(0);
        if (rc > 0)
            continue;
        pid_t pid = fork();
        if (pid == 0)
            run_caller(fds[0], fds[1], key, t);
        /* A caller whose process cannot start finds its relay closed: the
         * host logs that it ended before logging in. */
        close(fds[0]);
        close(fds[1]);
    }
}
