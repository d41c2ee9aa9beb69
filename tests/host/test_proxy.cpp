/* Callers behind a proxy: the test plays the proxy, at a loopback address
 * that --proxy-from lists, and sends PROXY headers of its own making,
 * good and bad, ahead of a telnet or RLogin caller's bytes. */
#include "proxy_bytes.h"
#include "rlogin_client.h"

#include <netinet/in.h>
#include <sys/socket.h>

static const char PROXY[] = "127.0.31.1", UNLISTED[] = "127.0.32.1";
/* The connections from proxies the host holds for their header at once. */
constexpr size_t PROXY_HELD = 256;

class Proxy : public ::testing::Test {
  protected:
    bool start(std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {"--proxy-from", std::string(PROXY) + "/32", "--login-timeout", "2"};
        args.insert(args.end(), more.begin(), more.end());
        return v.start(args);
    }
    /* A connection from the proxy that begins with header. */
    bool through_proxy(tn_client &c, const std::string &header)
    {
        if (!c.connect_from(PROXY, v.port))
            return false;
        c.send(header);
        return true;
    }
    vantord_proc v;
};

/* The local port of a connected socket. */
static int local_port(int fd)
{
    struct sockaddr_in sa {};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&sa), &len);
    return ntohs(sa.sin_port);
}

TEST_F(Proxy, TheHeaderNamesTheCallerForTheLogAndThePerAddressCap)
{
    ASSERT_TRUE(start({"--max-per-ip", "1", "--login-timeout", "20"}));
    size_t from = v.mark();
    tn_client ann, again, bob, cyd;
    ASSERT_TRUE(through_proxy(ann, proxy_v1("203.0.113.7", 40001, "127.0.0.1", v.port)));
    ASSERT_TRUE(ann.wait_text("User name: "));
    EXPECT_TRUE(v.wait_log("connect from 203.0.113.7:40001", 5000, from));

    /* The proxy's own address holds one connection; the cap counts the
     * callers' addresses, so a second caller from 203.0.113.7 is refused
     * and one from elsewhere is let in. */
    ASSERT_TRUE(through_proxy(again, proxy_v2("203.0.113.7", 40002, "127.0.0.1", v.port)));
    EXPECT_TRUE(again.wait_closed());
    EXPECT_TRUE(
        v.wait_log_line("connection from 203.0.113.7:40002 refused", "connections from 203.0.113.7 already", from));
    ASSERT_TRUE(through_proxy(bob, proxy_v2("203.0.113.8", 40003, "127.0.0.1", v.port)));
    EXPECT_TRUE(v.wait_log("connect from 203.0.113.8:40003", 5000, from));
    ASSERT_TRUE(through_proxy(cyd, proxy_v1("2001:db8::7", 443, "::1", v.port)));
    ASSERT_TRUE(cyd.wait_text("User name: "));
    EXPECT_TRUE(v.wait_log("connect from 2001:db8::7:443", 5000, from));

    /* The login's lines name the caller too. */
    ASSERT_TRUE(login(bob, "Bob Proxied")) << bob.text;
    EXPECT_TRUE(v.wait_log_line("login: Bob Proxied", "203.0.113.8:40003", from));
    EXPECT_EQ(v.log().find(std::string("from ") + PROXY, from), std::string::npos) << "the proxy is no caller";
}

TEST_F(Proxy, AListedProxysConnectionWithoutAGoodHeaderIsClosedWithALogLine)
{
    ASSERT_TRUE(start());
    const std::string good = proxy_v1("203.0.113.7", 40001, "127.0.0.1", 23);
    struct row {
        const char *what;
        std::string bytes;
        bool hang_up; /* the proxy hangs up after its bytes */
        const char *why;
    } rows[] = {
        {"a caller's own bytes", "Ann\r\n", false, "no PROXY header"},
        {"a telnet client's negotiation", "\xff\xfb\x1f\xff\xfb\x18", false, "no PROXY header"},
        {"a wrong v2 signature", std::string("\r\n\r\n\0\r\nQUIT\r", 12) + std::string(20, '\x21'), false,
         "no PROXY header"},
        {"a v1 line of an unknown family", "PROXY TCP5 203.0.113.7 127.0.0.1 40001 23\r\n", false, "unknown family"},
        {"a v2 header of an unknown family", proxy_v2("203.0.113.7", 40001, "127.0.0.1", 23, 0, 0, 0x41), false,
         "unknown family"},
        {"a v1 line with no end", "PROXY UNKNOWN " + std::string(150, '1'), false, "longer than 107 bytes"},
        {"a v2 header too long", proxy_v2_fixed(0x21, 0x11, 600) + std::string(600, '\0'), false,
         "longer than 536 bytes"},
        {"a header cut short, then silence", good.substr(0, 20), false, "no whole PROXY header within 2 s"},
        {"a header cut short, then a hang-up", good.substr(0, 20), true, "ended before its PROXY header was whole"},
        {"nothing at all", "", false, "no whole PROXY header within 2 s"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        size_t from = v.mark();
        tn_client c;
        ASSERT_TRUE(c.connect_from(PROXY, v.port));
        int port = local_port(c.fd);
        c.send(r.bytes);
        if (r.hang_up)
            shutdown(c.fd, SHUT_WR);
        EXPECT_TRUE(c.wait_closed(4000));
        EXPECT_EQ(c.text, "") << "nothing is sent to a connection before its header";
        EXPECT_TRUE(v.wait_log_line(
            "telnet connection from proxy " + std::string(PROXY) + ":" + std::to_string(port) + " closed: ", r.why,
            from));
        EXPECT_EQ(v.log().find("connect from", from), std::string::npos) << "no line was taken";
    }
}

TEST_F(Proxy, AnUnlistedSendersHeaderIsNotBelieved)
{
    ASSERT_TRUE(start());
    size_t from = v.mark();
    tn_client c;
    ASSERT_TRUE(c.connect_from(UNLISTED, v.port));
    c.send(proxy_v1("203.0.113.7", 40001, "127.0.0.1", v.port));
    /* It is a caller like any: its header is what it typed. */
    ASSERT_TRUE(c.wait_text("User name: "));
    EXPECT_TRUE(v.wait_log(std::string("connect from ") + UNLISTED + ":", 5000, from));
    EXPECT_EQ(v.log().find("203.0.113.7", from), std::string::npos);
}

TEST_F(Proxy, ProxiesWaitingForTheirHeaderAreCapped)
{
    ASSERT_TRUE(start({"--login-timeout", "30"}));
    std::vector<tn_client> waiting(PROXY_HELD);
    for (tn_client &c : waiting)
        ASSERT_TRUE(c.connect_from(PROXY, v.port));
    size_t from = v.mark();
    tn_client one_more;
    ASSERT_TRUE(one_more.connect_from(PROXY, v.port));
    EXPECT_TRUE(one_more.wait_closed(3000));
    EXPECT_TRUE(v.wait_log_line("closed: ", std::to_string(PROXY_HELD) + " connections from proxies wait", from));

    /* One of those held ends: the next proxy's connection is held again,
     * and its header heard. */
    waiting[0].close_now();
    EXPECT_TRUE(eventually([&] {
        tn_client probe;
        if (!probe.connect_from(PROXY, v.port))
            return false;
        probe.send(proxy_v1("203.0.113.9", 40009, "127.0.0.1", v.port));
        return probe.wait_text("User name: ", 500);
    }));
    EXPECT_TRUE(v.wait_log("connect from 203.0.113.9:40009", 5000, from));
}

TEST_F(Proxy, AnRloginSystemIsCheckedByTheAddressTheHeaderNames)
{
    ASSERT_TRUE(start({"--door", echo_door_entry(), "--door-code", "E=echo", "--rlogin", "127.0.0.1:0",
                       "--rlogin-system", "BRD:203.0.113.7:brd secret"}));
    int port = rlogin_port_of(v);
    ASSERT_GT(port, 0);
    std::string handshake("\0brd secret\0Ann\0xtrn=echo/38400\0", 32);
    size_t from = v.mark();

    /* The handshake comes in the same packet as the header, and reaches the
     * RLogin side whole. */
    rl_client listed;
    ASSERT_TRUE(listed.open_raw(port, PROXY, proxy_v2("203.0.113.7", 40001, "127.0.0.1", port) + handshake));
    ASSERT_TRUE(listed.accepted());
    EXPECT_TRUE(listed.wait_text("echo door on line "));
    EXPECT_TRUE(v.wait_log("rlogin 203.0.113.7:40001: a caller of BRD", 5000, from));

    rl_client other;
    ASSERT_TRUE(other.open_raw(port, PROXY, proxy_v1("203.0.113.9", 40002, "127.0.0.1", port) + handshake));
    EXPECT_FALSE(other.accepted());
    EXPECT_TRUE(v.wait_log_line("rlogin connection from 203.0.113.9:40002 refused", "no listed system's", from));
}
