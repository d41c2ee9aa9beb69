/*
 * unix_sock.h - the host's Unix sockets in its state directory (the
 * console socket, the doors socket): listening on one, letting go of it
 * again, and a client's check that what holds one may be our host.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_UNIX_SOCK_H
#define HOST_TRANSPORT_UNIX_SOCK_H

#include "base/events.h"

#include <string>
#include <sys/types.h>

/* Listen on a Unix socket of type (SOCK_STREAM, SOCK_SEQPACKET) at path,
 * made with mode from the start (with the host's group when the group may
 * use it), and watch it, h getting each connection to accept. A socket
 * left at path by a host that is gone is replaced: only one host runs on a
 * machine. Returns the non-blocking socket, or -1 with a message for the
 * operator in why that names the socket as what ("doors socket"). */
int unix_listen(const std::string &path, int type, mode_t mode, int backlog, fd_handler h, const char *what,
                std::string *why);

/* Stop listening on *fd (nothing when it is -1) and remove its path. */
void unix_unlisten(int *fd, const std::string &path);

/* Whether the process at the other end of fd, connected to a socket in
 * the directory dir, may be our host. */
enum holder_verdict {
    HOLDER_TRUSTED,   /* it runs as root or as dir's owner, and dir is no one else's to write */
    HOLDER_UNKNOWN,   /* its user or dir cannot be read */
    HOLDER_OPEN_DIR,  /* others may write dir: another user could have put a listener of their own there */
    HOLDER_STRANGER   /* it runs as a user who is neither root nor dir's owner */
};
/* Check the holder of fd; *uid gets its user. */
holder_verdict unix_holder(int fd, const std::string &dir, unsigned *uid);

#endif
