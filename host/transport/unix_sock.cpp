/*
 * unix_sock.cpp - listening on a Unix socket in the state directory, and
 * checking who holds one.
 */
#include "transport/unix_sock.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Opens, closes and checks Unix sockets that are reached by a path. unix_listen clears the path,
// binds, sets group and mode, listens and joins the event loop; a failure on the way closes the
// descriptor and leaves the reason in why. unix_unlisten undoes this, and unix_holder lets a
// connected client judge who is at the other end.
int unix_listen(const std::string &path, int type, mode_t mode, int backlog, fd_handler h, const char *what,
                std::string *why)
{
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    // Equality is refused too, as the copy needs a byte for the terminating zero.
    if (path.size() >= sizeof a.sun_path) {
        *why = std::string("the ") + what + "'s path is too long: " + path;
        return -1;
    }
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd == -1) {
        *why = std::string("cannot make the ") + what + ": " + strerror(errno);
        return -1;
    }
    unlink(path.c_str());
    /* The umask keeps the socket closed to others between its bind and its
     * chmod. */
    mode_t old = umask(~mode & 0777);
    // For mode 0660 the umask is 0117, so bind creates the path as 0660 at once.
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    umask(old);
    if (rc != 0 || ((mode & 0070) != 0 && chown(path.c_str(), static_cast<uid_t>(-1), getegid()) != 0) ||
        chmod(path.c_str(), mode) != 0 || listen(fd, backlog) != 0) {
        *why = std::string("cannot listen on the ") + what + " " + path + ": " + strerror(errno);
    } else if (events_add(fd, EPOLLIN, h, nullptr) != 0) {
        *why = std::string("cannot watch the ") + what + ": " + strerror(errno);
    } else {
        return fd;
    }
    close(fd);
    // Only a bind that worked has made the path.
    if (rc == 0)
        unlink(path.c_str());
    return -1;
}

void unix_unlisten(int *fd, const std::string &path)
{
    if (*fd == -1)
        return;
    events_remove(*fd);
    close(*fd);
    unlink(path.c_str());
    *fd = -1;
}

holder_verdict unix_holder(int fd, const std::string &dir, unsigned *uid)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    struct stat st;
    *uid = 0;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || stat(dir.c_str(), &st) != 0)
        return HOLDER_UNKNOWN;
    *uid = cred.uid;
    // Tested before the user, so an open directory gives this verdict even when root holds the
    // socket.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return HOLDER_OPEN_DIR;
    if (cred.uid != 0 && cred.uid != st.st_uid)
        return HOLDER_STRANGER;
    return HOLDER_TRUSTED;
}
