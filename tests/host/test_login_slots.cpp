/* Strangers who connect and never log in cannot keep others out: silent
 * SSH connections have the key exchange's short time and count against
 * their own network's cap, not against everybody's, and telnet callers at
 * the login hold no line, so a small BBS is never made busy by them. */
#include "ssh_client.h"
#include "tcp_connect.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

/* Whether the host closes fd within timeout_ms (what it sends meanwhile,
 * its SSH banner say, is read and passed over). */
static bool closed_within(int fd, int timeout_ms)
{
    long long end = ms_now() + timeout_ms;
    while (ms_now() < end) {
        struct pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, 100) <= 0)
            continue;
        char buf[512];
        if (recv(fd, buf, sizeof buf, 0) <= 0)
            return true;
    }
    return false;
}

/* The host's own caps, as they stand by default. */
static const std::vector<std::string> DEFAULT_CAPS = {"--max-per-ip", "4", "--max-login-per-ip", "2",
                                                      "--max-login-per-net", "4", "--max-logins", "64"};

TEST(LoginSlots, SilentSshConnectionsOfOneNetworkLeaveTheLoginToOthersAndGoSoon)
{
    std::vector<std::string> args = {"--ssh", "127.0.0.1:0"};
    args.insert(args.end(), DEFAULT_CAPS.begin(), DEFAULT_CAPS.end());
    vantord_proc v;
    ASSERT_TRUE(v.start(args));
    int port = ssh_port_of(v);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(account_by_telnet(v.port, "Real Caller", "127.0.1.1"));
    /* Two from each of two addresses of one /24. */
    std::vector<int> silent;
    for (const char *from : {"127.0.0.5", "127.0.0.5", "127.0.0.6", "127.0.0.6"})
        silent.push_back(tcp_connect(port, from));
    for (int fd : silent)
        ASSERT_NE(fd, -1);
    ASSERT_TRUE(v.wait_log("ssh connect from 127.0.0.6:"));
    /* Their network is full, ... */
    int fifth = tcp_connect(port, "127.0.0.7");
    ASSERT_NE(fifth, -1);
    EXPECT_TRUE(v.wait_log("refused: 4 callers from 127.0.0.0/24 are logging in already")) << v.log();
    close(fifth);
    /* ... and a caller from another one logs in at once, over SSH and over
     * telnet. */
    long long start = ms_now();
    ssh_client c;
    ssh_settings s;
    s.extra = {"BindAddress=127.0.1.1"};
    ASSERT_TRUE(ssh_login(c, port, "Real Caller", TEST_PASSWORD, s)) << c.text;
    EXPECT_LE(ms_now() - start, 2000);
    tn_client t;
    ASSERT_TRUE(t.connect_from("127.0.2.1", v.port));
    EXPECT_TRUE(t.wait_text("User name: ", 2000));
    /* The silent ones have the key exchange's time, not the login's. */
    for (int fd : silent) {
        EXPECT_TRUE(closed_within(fd, 15000));
        close(fd);
    }
    EXPECT_TRUE(v.wait_log("ended before logging in: key exchange failed"));
}

TEST(LoginSlots, SlowCallersAtTheLoginOfATwoLineBbsHoldNoLine)
{
    std::vector<std::string> args = {"--lines", "2"};
    args.insert(args.end(), DEFAULT_CAPS.begin(), DEFAULT_CAPS.end());
    vantord_proc v;
    ASSERT_TRUE(v.start(args));
    /* Six from six networks, each at the login and typing nothing. */
    std::vector<tn_client> slow(6);
    for (size_t i = 0; i < slow.size(); i++) {
        ASSERT_TRUE(slow[i].connect_from("127.0." + std::to_string(60 + i) + ".1", v.port));
        ASSERT_TRUE(slow[i].wait_text("User name: ")) << i;
    }
    tn_client real;
    ASSERT_TRUE(real.connect_from("127.0.1.1", v.port));
    ASSERT_TRUE(login(real, "Real Caller"));
    EXPECT_NE(real.text.find("You are on line 0."), std::string::npos) << real.text;
    EXPECT_EQ(segment()->user[1].state, 0) << "the second line is free still";
}
