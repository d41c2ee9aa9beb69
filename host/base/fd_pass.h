/*
 * fd_pass.h - one packet on a Unix socket with open descriptors beside it
 * (SCM_RIGHTS): how the host hands a caller's socket to the SSH gateway,
 * takes one from the web gateway, and a local door's from qvxt-door.
 *
 * Layer: base
 */
#ifndef HOST_BASE_FD_PASS_H
#define HOST_BASE_FD_PASS_H

#include <cstddef>
#include <sys/types.h>

/* The most descriptors one packet carries. */
constexpr int FD_PASS_MAX = 4;

/* Send the n bytes at p as one packet on sock, with the count descriptors
 * in fds (0 to FD_PASS_MAX). flags are sendmsg's; MSG_NOSIGNAL is always
 * added. Returns the bytes sent, or -1 with errno set. */
ssize_t fd_send(int sock, const void *p, size_t n, const int *fds, int count, int flags);

/* Read one packet of at most room bytes from sock into buf. Descriptors
 * come as a set of exactly want (at most FD_PASS_MAX) into fds, marked
 * close-on-exec; a packet with none or with another number leaves every
 * fds[i] at -1, and any it carried are closed. flags are recvmsg's.
 * Returns the packet's length, 0 when the peer has closed, or -1 with
 * errno set. */
ssize_t fd_recv(int sock, void *buf, size_t room, int *fds, int want, int flags);

#endif
