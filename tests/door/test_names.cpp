/* The library's operations that share names with the C library (send,
 * recvmsg) are overloads of their own: one binary uses both. */
#include "bbs.h"

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

// Calls the library's send and recvmsg beside the socket functions of the same name and checks
// that each reaches its own target. The argument list picks the overload, and the leading :: names
// the socket call outright. Library text ends up on a line's queue, socket data at the other end
// of a socketpair.
class Names : public BbsTest {};

TEST_F(Names, LibrarySendAndSocketSendLiveSideBySide)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);

    host_open_line(0, "Ivy", 80, 1, 'n');
    who = 0;
    // One argument selects the library's send, which writes to line who.
    send("to the line");
    EXPECT_EQ(::send(sv[0], "to the socket", 13, 0), 13);

    char got[32] = {};
    EXPECT_EQ(recv(sv[1], got, sizeof got, 0), 13);
    EXPECT_STREQ(got, "to the socket");
    auto out = drain_queue(0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].command, CMD_TEXT);
    EXPECT_EQ(out[0].text, "to the line");

    close(sv[0]);
    close(sv[1]);
}

TEST_F(Names, LibraryRecvmsgAndSocketRecvmsgLiveSideBySide)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
    ASSERT_EQ(::send(sv[0], "datagram", 8, 0), 8);
    char got[16] = {};
    iovec iov = {got, sizeof got};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    EXPECT_EQ(::recvmsg(sv[1], &msg, 0), 8);
    EXPECT_STREQ(got, "datagram");

    // An empty queue gives null at once instead of waiting.
    EXPECT_EQ(recvmsg(30), nullptr);
    MDB *m = a_mdb();
    queue_mdb(30, m);
    EXPECT_EQ(recvmsg(30), m);
    release_mdb(m);

    close(sv[0]);
    close(sv[1]);
}
