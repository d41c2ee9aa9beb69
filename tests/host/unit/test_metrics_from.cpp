/* Who may read the web server's /metrics: the --metrics-from addresses
 * (their default is in test_options.cpp), each compared as an address
 * whatever way it is written. */
#include "transport/web_guard.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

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
