/* What the web gateway checks before it serves a browser: the connections
 * each address and each network may hold open, and whether the Host and
 * Origin headers name this server. */
#include "transport/web_guard.h"

#include <gtest/gtest.h>
#include <string>

static web_settings settings(const std::string &addr, std::vector<std::string> names = {},
                             std::vector<std::string> origins = {})
{
    web_settings s{};
    s.addr = addr;
    s.names = names;
    s.origins = origins;
    s.max_per_ip = 3;
    s.max_per_net = 5;
    return s;
}

TEST(WebGuard, TheHostMustNameThisServer)
{
    struct row {
        const char *listen, *host;
        int allowed;
    };
    const row rows[] = {
        {"127.0.0.1", "127.0.0.1:8023", 1},
        {"127.0.0.1", "127.0.0.1", 1},
        {"127.0.0.1", "localhost:8023", 1},
        {"127.0.0.1", "LOCALHOST", 1},
        {"127.0.0.1", "127.0.0.1:8024", 0},       /* another port */
        {"127.0.0.1", "10.0.0.1:8023", 0},        /* not the address it listens on */
        {"127.0.0.1", "rebind.example:8023", 0},  /* a name that points here from elsewhere */
        {"127.0.0.1", "bbs.example.org:8023", 1}, /* a --web-name, with its port */
        {"127.0.0.1", "BBS.example.org", 1},      /* and without, any case */
        {"127.0.0.1", "bbs.example.org:443", 1},  /* behind a proxy, on its port */
        {"0.0.0.0", "192.0.2.7:8023", 1},         /* every address: any numeric one */
        {"0.0.0.0", "localhost:8023", 1},
        {"0.0.0.0", "rebind.example:8023", 0},
        {"192.0.2.7", "localhost:8023", 0},       /* not on loopback */
        {"::", "[2001:db8::1]:8023", 1},
        {"::1", "[::1]:8023", 1},
        {"::1", "[::1", 0},
        {"127.0.0.1", "", 0},
        {"127.0.0.1", "127.0.0.1:", 0},
        {"127.0.0.1", "127.0.0.1:80x", 0},
    };
    for (const row &r : rows) {
        web_settings s = settings(r.listen, {"bbs.example.org"});
        guard_init(s, 8023);
        EXPECT_EQ(guard_host_allowed(r.host), r.allowed) << r.listen << " " << r.host;
    }
}

TEST(WebGuard, AnOriginIsTheListedOnesOrTheServersOwnByAnAllowedHost)
{
    web_settings own = settings("127.0.0.1");
    guard_init(own, 8023);
    EXPECT_TRUE(guard_origin_allowed("http://127.0.0.1:8023", "127.0.0.1:8023", 0));
    EXPECT_FALSE(guard_origin_allowed("http://127.0.0.1:8023", "127.0.0.1:9999", 0));
    /* A rebinding page's Origin and Host agree, and name another server. */
    EXPECT_FALSE(guard_origin_allowed("http://rebind.example:8023", "rebind.example:8023", 0));
    EXPECT_FALSE(guard_origin_allowed("", "127.0.0.1:8023", 0));
    /* Over TLS (a proxy's, say) the page's own origin is https://. */
    EXPECT_TRUE(guard_origin_allowed("https://127.0.0.1:8023", "127.0.0.1:8023", 1));
    EXPECT_FALSE(guard_origin_allowed("http://127.0.0.1:8023", "127.0.0.1:8023", 1));
    EXPECT_FALSE(guard_origin_allowed("https://127.0.0.1:8023", "127.0.0.1:8023", 0));
    web_settings listed = settings("0.0.0.0", {}, {"https://bbs.example.org"});
    guard_init(listed, 8023);
    EXPECT_TRUE(guard_origin_allowed("https://bbs.example.org", "whatever", 0));
    EXPECT_FALSE(guard_origin_allowed("http://127.0.0.1:8023", "127.0.0.1:8023", 0));
}

TEST(WebGuard, AnAddressAndANetworkHoldNoMoreThanTheirCaps)
{
    web_settings s = settings("0.0.0.0");
    guard_init(s, 8023);
    std::string why;
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(guard_take("192.0.2.1", &why)) << i;
    EXPECT_FALSE(guard_take("192.0.2.1", &why));
    EXPECT_EQ(why, "3 connections from its address already");
    /* Its neighbours share the network's five. */
    EXPECT_TRUE(guard_take("192.0.2.2", &why));
    EXPECT_TRUE(guard_take("::ffff:192.0.2.3", &why));
    EXPECT_FALSE(guard_take("192.0.2.4", &why));
    EXPECT_EQ(why, "5 connections from its network 192.0.2.0/24 already");
    EXPECT_TRUE(guard_take("198.51.100.1", &why)) << "another network has its own";
    /* What closes makes room again. */
    guard_release("192.0.2.1");
    EXPECT_TRUE(guard_take("192.0.2.4", &why));
    EXPECT_FALSE(guard_take("192.0.2.1", &why));
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(guard_take(i < 3 ? "2001:db8:1:2::1" : "2001:db8:1:2:ffff::9", &why)) << i;
    EXPECT_FALSE(guard_take("2001:db8:1:2::77", &why));
    EXPECT_EQ(why, "5 connections from its network 2001:db8:1:2::/64 already");
}

TEST(WebGuard, XForwardedForNamesTheBrowserByItsLastEntry)
{
    struct row {
        const char *header, *addr; /* addr null: no browser named */
    } rows[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"198.51.100.1, 203.0.113.7", "203.0.113.7"}, /* the browser's own claim comes first */
        {"198.51.100.1,203.0.113.7 ", "203.0.113.7"},
        {"2001:DB8:0::7", "2001:db8::7"},
        {"[2001:db8::7]", "2001:db8::7"},
        {"203.0.113.7, unknown", nullptr},
        {"203.0.113.7, ", nullptr},
        {"bbs.example.org", nullptr},
        {"203.0.113.7:4000", nullptr},
        {"", nullptr},
    };
    for (const row &r : rows) {
        std::string addr = "unset";
        EXPECT_EQ(guard_forwarded_for(r.header, &addr), r.addr != nullptr) << r.header;
        EXPECT_EQ(addr, r.addr != nullptr ? r.addr : "unset") << r.header;
    }
}
