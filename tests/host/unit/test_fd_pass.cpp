/* Descriptors beside a packet: a set of the number the reader wants
 * arrives whole; any other number leaves the reader holding none. */
#include "base/fd_pass.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Sends a two-byte packet with some descriptors through fd_send and reads it with fd_recv, which
// is told how many to expect. When the numbers agree, the reader gets working close-on-exec
// copies; otherwise it still gets the bytes, but each slot is -1 and the count from open_count is
// unchanged.
static int open_count()
{
    int n = 0;
    for (int fd = 0; fd < 1024; fd++)
        n += fcntl(fd, F_GETFD) != -1;
    return n;
}

TEST(FdPass, ASetArrivesWholeOrNotAtAll)
{
    struct row {
        int sent, want;
        bool arrives;
    };
    const row rows[] = {
        {1, 1, true}, {2, 2, true}, {0, 1, false}, {2, 1, false}, {1, 2, false}, {FD_PASS_MAX, 2, false},
    };
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    struct stat pipe_st;
    ASSERT_EQ(fstat(pipe_fds[0], &pipe_st), 0);
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.sent) + " sent, " + std::to_string(r.want) + " wanted");
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
        int out[FD_PASS_MAX];
        // One pipe end fills every slot, since each descriptor passed gets a new number on arrival
        // even when the same one is sent twice.
        for (int &fd : out)
            fd = pipe_fds[0];
        ASSERT_EQ(fd_send(sv[0], "pk", 2, out, r.sent, 0), 2);
        // Taken between send and receive, so what fd_recv opens and leaves open would raise the
        // later count.
        int before = open_count();
        char buf[8];
        int in[FD_PASS_MAX];
        ASSERT_EQ(fd_recv(sv[1], buf, sizeof buf, in, r.want, 0), 2);
        EXPECT_EQ(std::string(buf, 2), "pk");
        if (r.arrives) {
            for (int i = 0; i < r.want; i++) {
                struct stat st;
                ASSERT_EQ(fstat(in[i], &st), 0);
                EXPECT_EQ(st.st_ino, pipe_st.st_ino);
                EXPECT_TRUE(fcntl(in[i], F_GETFD) & FD_CLOEXEC) << "no child the host starts inherits it";
                close(in[i]);
            }
        } else {
            for (int i = 0; i < r.want; i++)
                EXPECT_EQ(in[i], -1);
            EXPECT_EQ(open_count(), before) << "what came was closed";
        }
        close(sv[0]);
        EXPECT_EQ(fd_recv(sv[1], buf, sizeof buf, in, r.want, MSG_DONTWAIT), 0) << "the peer has closed";
        close(sv[1]);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    int too_many[FD_PASS_MAX + 1] = {};
    // The pipe end is closed by now, so EINVAL rather than EBADF shows that the number is checked
    // before the descriptor is used.
    EXPECT_EQ(fd_send(pipe_fds[1], "x", 1, too_many, FD_PASS_MAX + 1, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}
