/* Two rooms behind HAProxy, as the operator's guide sets them up: Debian's
 * haproxy in TCP mode with one public telnet port and one SSH port,
 * `balance first` with each room's maxconn its lines, and send-proxy-v2
 * to the rooms, which list it with --proxy-from. Each room is a vantord
 * in an IPC namespace of its own with 2 lines; the callers come from
 * loopback addresses of their own. */
#include "haproxy_run.h"
#include "ssh_client.h"

class Haproxy : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!have_haproxy())
            GTEST_SKIP() << "haproxy is not installed here (scripts/deps installs it)";
    }
    /* Rooms A and B, then the proxy in front of their telnet and SSH ports. */
    bool start_all()
    {
        for (vantord_proc *room : {&a, &b}) {
            room->own_ipc = true;
            if (!room->start({"--lines", "2", "--max-per-ip", "1", "--proxy-from", "127.0.0.1", "--ssh",
                              "127.0.0.1:0", "--door", echo_door_entry()}))
                return false;
        }
        telnet = free_port();
        ssh = free_port();
        std::string config = "global\n"
                             "    maxconn 100\n"
                             "defaults\n"
                             "    mode tcp\n"
                             "    timeout connect 5s\n"
                             "    timeout client 60s\n"
                             "    timeout server 60s\n"
                             "    timeout queue 30s\n"
                             "frontend telnet\n"
                             "    bind 127.0.0.1:" + std::to_string(telnet) + "\n"
                             "    default_backend rooms_telnet\n"
                             "frontend ssh\n"
                             "    bind 127.0.0.1:" + std::to_string(ssh) + "\n"
                             "    default_backend rooms_ssh\n"
                             "backend rooms_telnet\n"
                             "    balance first\n"
                             "    server a 127.0.0.1:" + std::to_string(a.port) + " maxconn 2 send-proxy-v2\n"
                             "    server b 127.0.0.1:" + std::to_string(b.port) + " maxconn 2 send-proxy-v2\n"
                             "backend rooms_ssh\n"
                             "    server a 127.0.0.1:" + std::to_string(ssh_port_of(a)) + " send-proxy-v2\n";
        return telnet > 0 && ssh > 0 && proxy.start(config, {telnet, ssh});
    }
    void TearDown() override
    {
        if (HasFailure())
            fprintf(stderr, "---- haproxy ----\n%s---- end ----\n", proxy.said().c_str());
    }
    /* A caller from source through the public telnet port, at the login. */
    bool call(tn_client &c, const std::string &source)
    {
        return c.connect_from(source, telnet) && c.wait_text("User name: ");
    }
    vantord_proc a, b;
    haproxy_proc proxy;
    int telnet = 0, ssh = 0;
};

TEST_F(Haproxy, CallersFillOneRoomThenTheNextAndEachRoomSeesTheirOwnAddresses)
{
    ASSERT_TRUE(start_all());
    const char *const source[] = {"127.0.30.1", "127.0.30.2", "127.0.30.3", "127.0.30.4", "127.0.30.5"};
    tn_client callers[5];
    vantord_proc *const room_of[] = {&a, &a, &b, &b};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(source[i]);
        ASSERT_TRUE(call(callers[i], source[i]));
        EXPECT_TRUE(room_of[i]->wait_log(std::string("connect from ") + source[i] + ":"));
    }
    for (vantord_proc *room : {&a, &b})
        EXPECT_EQ(room->log().find("connect from 127.0.0.1"), std::string::npos)
            << "a room saw the proxy's address as a caller's";

    /* Both rooms are full: the fifth waits in the proxy's queue, and comes
     * into room A once a caller there leaves. */
    tn_client fifth;
    ASSERT_TRUE(fifth.connect_from(source[4], telnet));
    EXPECT_FALSE(fifth.wait_text("User name: ", 1500)) << "a fifth caller reached a full room";
    size_t a_from = a.mark();
    callers[1].close_now();
    EXPECT_TRUE(fifth.wait_text("User name: ", 10000));
    EXPECT_TRUE(a.wait_log(std::string("connect from ") + source[4] + ":", 5000, a_from));

    /* A caller already in room B calls again once B has room: the proxy
     * sends it there, and B's cap of one connection an address refuses it. */
    size_t b_from = b.mark();
    callers[3].close_now();
    ASSERT_TRUE(b.wait_log("dropped the connection", 5000, b_from));
    tn_client again;
    ASSERT_TRUE(again.connect_from(source[2], telnet));
    EXPECT_TRUE(again.wait_closed(5000));
    EXPECT_TRUE(b.wait_log(std::string("connection from ") + source[2] + ":", 5000, b_from));
    EXPECT_NE(b.log().find("refused: 1 connections from 127.0.30.3 already", b_from), std::string::npos);
}

TEST_F(Haproxy, AnSshCallerThroughTheProxyLogsInWithItsOwnAddress)
{
    ASSERT_TRUE(start_all());
    ssh_settings s;
    s.extra = {"BindAddress=127.0.30.6"};
    ssh_client c;
    ASSERT_TRUE(ssh_register(c, ssh, "Sam Proxied", TEST_PASSWORD, s)) << c.text;
    EXPECT_TRUE(a.wait_log("ssh connect from 127.0.30.6:"));
    EXPECT_TRUE(a.wait_log("login: Sam Proxied"));
    EXPECT_EQ(a.log().find("ssh connect from 127.0.0.1"), std::string::npos);
}
