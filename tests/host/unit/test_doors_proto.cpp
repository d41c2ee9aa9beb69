/* The doors socket's packets: the hello both ways, the hellos the host
 * refuses, screen sizes, and descriptors passed with a packet. */
#include "transport/doors_proto.h"

#include "base/fd_pass.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Checks the packets of the doors socket from both ends. A door_hello is encoded to a packet of
// one type letter and name=value lines, and decoding has to give the same fields back or a reason
// for the refusal. door_size_parse is tried at the edges of its range. The last test sends packets
// over a socket pair with door_send and fd_send and reads them with door_recv, counting open
// descriptors to show that an unwanted pair does not stay open in the receiver.
TEST(DoorsProto, AHelloReadsBackAsItWasWritten)
{
    door_hello h;
    // The socket flag, time, ANSI and size all differ from what a fresh hello holds (0, 0, 1 and
    // 80x24), so a field lost on the way shows up below.
    h.on_socket = 1;
    h.name = "Ann Émile";
    h.tag = "HOME";
    h.door = "trivia";
    h.bbs = "Test BBS 1.0";
    h.node = "3";
    h.seconds = 2700;
    h.ansi = 0;
    h.cols = 132;
    h.rows = 50;
    std::string packet, why;
    ASSERT_EQ(door_hello_encode(h, &packet), 0);
    EXPECT_EQ(packet[0], DOOR_HELLO);
    door_hello back;
    ASSERT_EQ(door_hello_decode(packet.data(), packet.size(), &back, &why), 0) << why;
    EXPECT_EQ(back.on_socket, 1);
    EXPECT_EQ(back.name, h.name);
    EXPECT_EQ(back.tag, h.tag);
    EXPECT_EQ(back.door, h.door);
    EXPECT_EQ(back.bbs, h.bbs);
    EXPECT_EQ(back.node, h.node);
    EXPECT_EQ(back.seconds, 2700);
    EXPECT_EQ(back.ansi, 0);
    EXPECT_EQ(back.cols, 132);
    EXPECT_EQ(back.rows, 50);

    /* A text with a line end would start a line of its own: never written. */
    h.name = "Ann\nsocket=0";
    EXPECT_EQ(door_hello_encode(h, &packet), -1);
    // The name alone fills DOOR_HELLO_MAX, so the type letter and "name=" already take the packet
    // past it.
    h.name = std::string(DOOR_HELLO_MAX, 'a');
    EXPECT_EQ(door_hello_encode(h, &packet), -1);
}

TEST(DoorsProto, HellosTheHostRefuses)
{
    struct row {
        std::string packet;
        const char *why;
    };
    // The row with a NUL gives its length, 11, because a string built from the bare literal would
    // end at the NUL and lose the part under test.
    const row rows[] = {
        {"Dname=Ann\n", "the first packet is no hello"},
        {"H", "a hello with no name"},
        {"Hname=\n", "a hello with no name"},
        {"Hname=Ann", "a hello whose last line has no end"},
        {"Hname=Ann\nsocket\n", "a hello line with no '='"},
        {std::string("Hname=A\0nn\n", 11), "a hello with a NUL in it"},
        {"Hname=Ann\nsocket=2\n", "a bad socket: \"2\""},
        {"Hname=Ann\nansi=yes\n", "a bad ansi"},
        {"Hname=Ann\nseconds=-60\n", "a bad seconds"},
        {"Hname=Ann\nseconds=99999999999\n", "a bad seconds"},
        {"Hname=Ann\nsize=80\n", "a bad size"},
        {"Hname=Ann\nsize=0x24\n", "a bad size"},
        {"Hname=Ann\nsize=80x65536\n", "a bad size"},
        {"Hname=Ann\nnode=" + std::string(DOOR_HELLO_MAX, '1') + "\n", "a hello of more than 1024 bytes"},
    };
    for (const row &r : rows) {
        door_hello h;
        std::string why;
        EXPECT_EQ(door_hello_decode(r.packet.data(), r.packet.size(), &h, &why), -1) << r.packet;
        // A row holds just a part of the reason, so it is searched for and not compared whole.
        EXPECT_NE(why.find(r.why), std::string::npos) << r.packet << ": " << why;
    }
    /* What it does not know it passes over, and what it is not given stays
     * as a hello starts: ANSI, 80x24, no time limit. */
    const std::string later = "Hname=Ann\ncolour=256\n";
    door_hello h;
    std::string why;
    ASSERT_EQ(door_hello_decode(later.data(), later.size(), &h, &why), 0) << why;
    EXPECT_EQ(h.ansi, 1);
    EXPECT_EQ(h.cols, 80);
    EXPECT_EQ(h.rows, 24);
    EXPECT_EQ(h.seconds, 0);
    EXPECT_EQ(h.on_socket, 0);
}

TEST(DoorsProto, ScreenSizesFromOneToSixteenBits)
{
    int cols = 0, rows = 0;
    EXPECT_EQ(door_size_parse("1x1", &cols, &rows), 0);
    // 65535 is the largest number 16 bits hold, and a capital X parts the two numbers as well as a
    // small one.
    EXPECT_EQ(door_size_parse("65535X65535", &cols, &rows), 0);
    EXPECT_EQ(cols, 65535);
    // Refused are a missing number, a zero on either side, 65536 as one past the top, a sign, a
    // third number and blanks.
    for (const char *bad : {"", "x", "80x", "x24", "0x24", "80x0", "65536x24", "-80x24", "80x24x1", "80 x 24"})
        EXPECT_EQ(door_size_parse(bad, &cols, &rows), -1) << bad;
}

/* Whether fd is an open descriptor. */
static bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(DoorsProto, ADescriptorComesWithItsPacketAndTwoComeAsNone)
{
    int sv[2];
    // SOCK_SEQPACKET keeps packets apart, so one receive takes one packet with the descriptors
    // sent beside it.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(door_send(sv[0], "Hname=Ann\n", p[0]), 0);
    char buf[DOOR_PACKET_MAX + 1];
    int passed = -1;
    // MSG_DONTWAIT makes a lost packet fail the test instead of hanging it.
    ssize_t n = door_recv(sv[1], buf, sizeof buf, &passed, MSG_DONTWAIT);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "Hname=Ann\n");
    ASSERT_NE(passed, -1);
    struct stat a, b;
    ASSERT_EQ(fstat(passed, &a), 0);
    ASSERT_EQ(fstat(p[0], &b), 0);
    // The descriptor that arrives has a number of its own, so the inode shows that it stands for
    // the same pipe.
    EXPECT_EQ(a.st_ino, b.st_ino) << "the same pipe";
    // pipe() does not set close-on-exec, and the flag belongs to one descriptor, not to the pipe,
    // so it has to be set on receipt.
    EXPECT_TRUE(fcntl(passed, F_GETFD) & FD_CLOEXEC) << "no door the host starts inherits it";
    close(passed);

    /* Two descriptors with one packet: the receiver holds neither. */
    int two[2] = {p[0], p[1]};
    // fd_send is called directly because door_send takes one descriptor.
    ASSERT_EQ(fd_send(sv[0], "D", 1, two, 2, 0), 1);
    // Counted after the send: descriptors on their way have no number in this process yet, so the
    // receive alone can change the count.
    int before = 0;
    for (int fd = 0; fd < 1024; fd++)
        before += is_open(fd);
    n = door_recv(sv[1], buf, sizeof buf, &passed, MSG_DONTWAIT);
    EXPECT_EQ(n, 1);
    // passed still held the number closed above, so door_recv has to overwrite it with -1, or the
    // caller might use a stale descriptor.
    EXPECT_EQ(passed, -1);
    int after = 0;
    for (int fd = 0; fd < 1024; fd++)
        after += is_open(fd);
    EXPECT_EQ(after, before) << "both were closed";

    close(sv[0]);
    EXPECT_EQ(door_recv(sv[1], buf, sizeof buf, &passed, MSG_DONTWAIT), 0) << "the peer has closed";
    close(sv[1]);
    close(p[0]);
    close(p[1]);
}
