/*
 * fd_pass.cpp - packets with descriptors on a Unix socket.
 */
#include "base/fd_pass.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

/* Room for FD_PASS_MAX descriptors, aligned as a cmsghdr must be. */
union fd_space {
    struct cmsghdr h;
    char space[CMSG_SPACE(sizeof(int) * FD_PASS_MAX)];
};

ssize_t fd_send(int sock, const void *p, size_t n, const int *fds, int count, int flags)
{
    if (count < 0 || count > FD_PASS_MAX) {
        errno = EINVAL;
        return -1;
    }
    struct iovec iov = {const_cast<void *>(p), n};
    struct msghdr mh {};
    fd_space cm;
    memset(&cm, 0, sizeof cm);
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    if (count > 0) {
        mh.msg_control = cm.space;
        // CMSG_SPACE includes the padding after the data and CMSG_LEN does not: with a 16-byte
        // header and 8-byte alignment, one descriptor takes 24 and 20 bytes.
        mh.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        struct cmsghdr *c = CMSG_FIRSTHDR(&mh);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * count);
        memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
    }
    ssize_t sent;
    // A signal that interrupts the call before anything was sent only makes it start again.
    while ((sent = sendmsg(sock, &mh, flags | MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent;
}

ssize_t fd_recv(int sock, void *buf, size_t room, int *fds, int want, int flags)
{
    struct iovec iov = {buf, room};
    struct msghdr mh {};
    fd_space cm;
    memset(&cm, 0, sizeof cm);
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = cm.space;
    mh.msg_controllen = sizeof cm.space;
    // Set before the read, so the caller finds -1 in every place after a failed read too.
    for (int i = 0; i < want; i++)
        fds[i] = -1;
    ssize_t n;
    while ((n = recvmsg(sock, &mh, flags | MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        return -1;
    int got[FD_PASS_MAX];
    int count = 0, extra = 0;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&mh); c != nullptr; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len counts the header: 24 bytes with a 16-byte header leave 8, which is two
        // descriptors.
        size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < k; i++) {
            int one;
            memcpy(&one, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (count < FD_PASS_MAX)
                got[count++] = one;
            else {
                // The kernel has already opened this descriptor in our process, so one that got
                // has no room for must be closed or it would leak. Counting it makes the whole set
                // refused below.
                close(one);
                extra++;
            }
        }
    }
    // MSG_CTRUNC says that control data was cut off, so the set is not whole even when the count
    // happens to match.
    if (count == want && extra == 0 && !(mh.msg_flags & MSG_CTRUNC)) {
        memcpy(fds, got, sizeof(int) * want);
        return n;
    }
    // Only the descriptors are dropped. The bytes are still returned, and the caller tells the two
    // cases apart by fds.
    for (int i = 0; i < count; i++)
        close(got[i]);
    return n;
}
