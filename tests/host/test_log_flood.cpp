/* A connect-and-close loop from one address cannot flood the log: its
 * connects, refusals and hang-ups are logged a few at a time. */
#include "vantord_runner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

TEST(LogFlood, AConnectLoopFromOneAddressLeavesTheLogBounded)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({"--lines", "4", "--max-per-ip", "2", "--log-per-ip", "5"}));
    size_t from = v.mark();
    int connects = 0;
    long long end = ms_now() + 60000;
    while (connects < 400 && ms_now() < end) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(v.port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (fd != -1 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            connects++;
        if (fd != -1)
            close(fd);
    }
    usleep(500 * 1000);
    std::string added = v.log().substr(from, v.mark() - from);
    size_t lines = static_cast<size_t>(std::count(added.begin(), added.end(), '\n'));
    ASSERT_EQ(connects, 400) << "the loop made too few connections to show anything";
    /* A few connects with the events of their lines, never one line each. */
    EXPECT_LT(lines, 40u) << connects << " connections wrote " << lines << " lines:\n" << added;
    /* A real caller from another address is logged as ever. */
    tn_client c;
    ASSERT_TRUE(c.connect_from("127.0.0.2", v.port));
    EXPECT_TRUE(v.wait_log("connect from 127.0.0.2:", 5000, from)) << v.log().substr(from);
}
