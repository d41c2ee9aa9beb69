/* Who may read the web server's /metrics: the --metrics-from addresses,
 * 127.0.0.1 and ::1 when none is given, each compared as an address
 * whatever way it is written. */
#include "base/options.h"
#include "transport/web_guard.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

/* The --metrics-from list the words give, or {"refused: why"}. */
static std::vector<std::string> metrics_from(std::vector<std::string> words)
{
    std::vector<char *> argv{const_cast<char *>("vantord")};
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    host_options o;
    std::string why;
    if (options_parse(static_cast<int>(argv.size()) - 1, argv.data(), &o, &why) != 0)
        return {"refused: " + why};
    return o.metrics_from;
}

TEST(MetricsFrom, TheDefaultIsTheLoopbackAddressesAndAGivenListTakesItsPlace)
{
    using list = std::vector<std::string>;
    EXPECT_EQ(metrics_from({}), (list{"127.0.0.1", "::1"}));
    EXPECT_EQ(metrics_from({"--metrics-from", "192.0.2.7"}), (list{"192.0.2.7"}));
    EXPECT_EQ(metrics_from({"--metrics-from", "192.0.2.7", "--metrics-from", "2001:db8::5"}),
              (list{"192.0.2.7", "2001:db8::5"}));
    EXPECT_EQ(metrics_from({"--metrics-from", "prometheus.example"}),
              (list{"refused: --metrics-from takes a numeric IPv4 or IPv6 address"}));
    EXPECT_EQ(metrics_from({"--metrics-from", "192.0.2.0/24"}),
              (list{"refused: --metrics-from takes a numeric IPv4 or IPv6 address"}));
}

TEST(MetricsFrom, AnAddressIsComparedAsAnAddress)
{
    struct row {
        std::vector<std::string> listed;
        const char *from;
        int allowed;
    };
    const row rows[] = {
        {{"127.0.0.1", "::1"}, "127.0.0.1", 1},
        {{"127.0.0.1", "::1"}, "::1", 1},
        {{"127.0.0.1", "::1"}, "0:0:0:0:0:0:0:1", 1},   /* ::1 written out */
        {{"127.0.0.1", "::1"}, "::ffff:127.0.0.1", 1},  /* IPv4 on an IPv6 socket */
        {{"127.0.0.1", "::1"}, "127.0.0.2", 0},         /* loopback, but not listed */
        {{"127.0.0.1", "::1"}, "::2", 0},
        {{"127.0.0.1", "::1"}, "192.0.2.7", 0},
        {{"127.0.0.1", "::1"}, "?", 0},                 /* a peer with no address */
        {{"127.0.0.1", "::1"}, "", 0},
        {{"::ffff:192.0.2.7"}, "192.0.2.7", 1},
        {{"2001:db8::5"}, "2001:DB8:0::5", 1},
        {{}, "127.0.0.1", 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.from);
        web_settings s{};
        s.metrics_from = r.listed;
        guard_init(s, 8023);
        EXPECT_EQ(guard_metrics_allowed(r.from), r.allowed);
    }
}
