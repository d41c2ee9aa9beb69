/* The web page behind a reverse proxy: Debian's haproxy in HTTP mode, as
 * the operator's guide sets it up (X-Forwarded-For, and X-Forwarded-Proto
 * https for the TLS it would hold), in front of vantord --web, which
 * lists it with --proxy-from. Browsers come from loopback addresses of
 * their own. */
#include "haproxy_run.h"
#include "web_run.h"

#include <unistd.h>

class WebProxy : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!have_haproxy())
            GTEST_SKIP() << "haproxy is not installed here (scripts/deps installs it)";
    }
    void TearDown() override
    {
        if (HasFailure())
            fprintf(stderr, "---- haproxy ----\n%s---- end ----\n", proxy.said().c_str());
    }
    bool start_all()
    {
        if (!v.start({"--web", "127.0.0.1:0", "--web-name", "bbs.test", "--web-max-per-ip", "1", "--proxy-from",
                      "127.0.0.1"}) ||
            (web = web_port_of(v)) == 0 || (front = free_port()) == 0)
            return false;
        std::string config = "defaults\n"
                             "    mode http\n"
                             "    timeout connect 5s\n"
                             "    timeout client 60s\n"
                             "    timeout server 60s\n"
                             "    timeout tunnel 60s\n"
                             "frontend web\n"
                             "    bind 127.0.0.1:" + std::to_string(front) + "\n"
                             "    option forwardfor\n"
                             "    http-request set-header X-Forwarded-Proto https\n"
                             "    default_backend room\n"
                             "backend room\n"
                             "    server a 127.0.0.1:" + std::to_string(web) + "\n";
        return proxy.start(config, {front});
    }
    /* A WebSocket from source through the proxy, as the page at
     * https://bbs.test opens it; -1 when it is refused. */
    int browser(const std::string &source)
    {
        std::string response;
        return ws_open(front, "https://bbs.test", &response, "/ws", source, "bbs.test");
    }
    vantord_proc v;
    haproxy_proc proxy;
    int web = 0, front = 0;
};

TEST_F(WebProxy, ThePerAddressCapCountsEachBrowserAndNotTheProxy)
{
    ASSERT_TRUE(start_all());
    size_t from = v.mark();
    int ann = browser("127.0.30.1");
    ASSERT_GE(ann, 0) << "the page's own origin over the proxy's https";
    int bob = browser("127.0.30.2");
    EXPECT_GE(bob, 0) << "a second browser behind the same proxy";
    EXPECT_TRUE(v.wait_log("connect from 127.0.30.1 via 127.0.0.1:", 5000, from));
    EXPECT_TRUE(v.wait_log("connect from 127.0.30.2 via 127.0.0.1:", 5000, from));

    int again = browser("127.0.30.1");
    EXPECT_EQ(again, -1) << "a second connection of the first browser's address";
    EXPECT_TRUE(v.wait_log("web connection from 127.0.30.1 (via proxy 127.0.0.1) refused: 1 connections from its "
                           "address already",
                           5000, from));

    /* A browser that sends an X-Forwarded-For of its own is counted by the
     * entry the proxy adds, its own address, not by what it claims. */
    std::string page = http_request(front,
                                    "GET / HTTP/1.0\r\nHost: bbs.test\r\nX-Forwarded-For: 127.0.30.1\r\n\r\n",
                                    "127.0.30.3");
    EXPECT_EQ(page.compare(0, 12, "HTTP/1.0 200"), 0) << page.substr(0, 200);
    EXPECT_NE(page.find("connect-src 'self' wss://bbs.test;"), std::string::npos)
        << "behind the proxy's TLS the page's WebSocket is wss";
    for (int fd : {ann, bob, again})
        if (fd >= 0)
            close(fd);
}

TEST_F(WebProxy, AListedProxysRequestWithoutXForwardedForIsRefused)
{
    ASSERT_TRUE(start_all());
    size_t from = v.mark();
    std::string direct = http_request(web, "GET / HTTP/1.0\r\nHost: bbs.test\r\n\r\n", "127.0.0.1");
    EXPECT_EQ(direct.find("200"), std::string::npos) << direct.substr(0, 200);
    EXPECT_TRUE(v.wait_log("web request from proxy 127.0.0.1 refused: no X-Forwarded-For", 5000, from));

    /* An unlisted address is served as itself, whatever it claims. */
    std::string other = http_request(web, "GET / HTTP/1.0\r\nHost: bbs.test\r\nX-Forwarded-For: 198.51.100.1\r\n"
                                          "X-Forwarded-Proto: https\r\n\r\n",
                                     "127.0.30.4");
    EXPECT_EQ(other.compare(0, 12, "HTTP/1.0 200"), 0) << other.substr(0, 200);
    EXPECT_NE(other.find("connect-src 'self' ws://bbs.test;"), std::string::npos);
}
