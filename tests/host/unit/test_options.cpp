/* vantord's option table: its defaults, values taken and values refused,
 * and a usage text that names every option with its default. */
#include "base/options.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

/* Parse the words as vantord's command line; why gets the refusal. */
static int parse(std::vector<std::string> words, host_options *o, std::string *why)
{
    // The pointers lead into words, which was passed by value, so they stay good until
    // options_parse has returned. The first entry is the program's name, as in a real command
    // line.
    std::vector<char *> argv{const_cast<char *>("vantord")};
    for (std::string &w : words)
        argv.push_back(&w[0]);
    // The closing null pointer is part of the argv convention but not of the count, hence the size
    // less one below.
    argv.push_back(nullptr);
    return options_parse(static_cast<int>(argv.size()) - 1, argv.data(), o, why);
}

TEST(Options, DefaultsComeFromTheTable)
{
    host_options o;
    std::string why;
    ASSERT_EQ(parse({}, &o, &why), 0) << why;
    EXPECT_EQ(o.nlines, 8);
    EXPECT_EQ(o.listen.addr, "127.0.0.1");
    EXPECT_EQ(o.listen.port, 2323);
    EXPECT_EQ(o.state_dir, "./vantord-state");
    // Times are given in seconds and kept in milliseconds, so a grace of 10 seconds is 10000 here.
    EXPECT_EQ(o.grace_ms, 10000);
    EXPECT_EQ(o.kill_step_ms, 5000);
    /* The caps, the log's budget and the time-outs: tests start the host
     * with caps of their own, so only here is a default that guards it seen. */
    EXPECT_EQ(o.max_per_ip, 4);
    EXPECT_EQ(o.max_login_per_ip, 2);
    EXPECT_EQ(o.max_login_per_net, 4);
    EXPECT_EQ(o.max_logins, 64);
    EXPECT_EQ(o.web_max_per_ip, 16);
    EXPECT_EQ(o.web_max_per_net, 64);
    EXPECT_EQ(o.log_per_ip, 5);
    EXPECT_EQ(o.login_timeout_ms, 120000);
    EXPECT_EQ(o.login_idle_ms, 30000);
    EXPECT_EQ(o.idle_timeout_ms, 900000);
    EXPECT_EQ(o.dead_peer_ms, 120000);
    EXPECT_EQ(o.fail_delay_ms, 1000);
    EXPECT_EQ(o.lock_window_ms, 900000);
    EXPECT_EQ(o.lock_time_ms, 900000);
    EXPECT_EQ(o.flood_limit, 10);
    EXPECT_EQ(o.flood_bytes, 8192);
    EXPECT_TRUE(o.doors.empty());
    // One sum checks four flags: it is 0 when none of them is set.
    EXPECT_EQ(o.console + o.who + o.help + o.crash_before_rename, 0);
}

TEST(Options, GivenValuesAreTaken)
{
    host_options o;
    std::string why;
    // The brackets of an IPv6 address are taken off and port 0 is allowed. A repeated --door adds
    // to the list in the order given, and a fraction of a second is kept, 0.25 becoming 250 ms.
    ASSERT_EQ(
        parse({"--lines", "64", "--listen", "[::1]:0", "--door", "A:One:/bin/a", "--door", "B:Two:/bin/b", "--grace",
               "0.25", "--idle-timeout", "0", "--console", "--state", "/var/lib/x", "--max-per-ip", "1"},
              &o, &why),
        0)
        << why;
    EXPECT_EQ(o.nlines, 64);
    EXPECT_EQ(o.listen.addr, "::1");
    EXPECT_EQ(o.listen.port, 0);
    EXPECT_EQ(o.doors, (std::vector<std::string>{"A:One:/bin/a", "B:Two:/bin/b"}));
    EXPECT_EQ(o.grace_ms, 250);
    // Zero is a value of its own for this option, while --login-timeout refuses it.
    EXPECT_EQ(o.idle_timeout_ms, 0);
    EXPECT_EQ(o.console, 1);
    EXPECT_EQ(o.state_dir, "/var/lib/x");
    EXPECT_EQ(o.max_per_ip, 1);
}

TEST(Options, BadValuesAreRefusedWithWhatTheOptionTakes)
{
    struct row {
        std::vector<std::string> words;
        std::string why;
    };
    // The rows sit on the edges of the ranges: 0 and 65 around 1 to 64, 65536 just past the last
    // port. A number must fill its whole word, so 8x is refused. nan compares false with both ends
    // of a range, so it needs a check that does not rely on being too small or too large. 0.0001
    // seconds is above 0 but a tenth of a millisecond, and is refused in the same words as 0.
    const row rows[] = {
        {{"--lines", "0"}, "--lines takes a number from 1 to 64"},
        {{"--lines", "65"}, "--lines takes a number from 1 to 64"},
        {{"--lines", "8x"}, "--lines takes a number from 1 to 64"},
        {{"--lines", ""}, "--lines takes a number from 1 to 64"},
        {{"--max-per-ip", "-1"}, "--max-per-ip takes a number from 1 to 100000"},
        {{"--flood-limit", "100001"}, "--flood-limit takes a number from 1 to 100000"},
        {{"--grace", "-1"}, "--grace takes seconds, 0 to 86400"},
        {{"--grace", "86400.5"}, "--grace takes seconds, 0 to 86400"},
        {{"--grace", "nan"}, "--grace takes seconds, 0 to 86400"},
        {{"--login-timeout", "0"}, "--login-timeout takes seconds, above 0 to 86400"},
        {{"--lock-window", "0.0001"}, "--lock-window takes seconds, above 0 to 86400"},
        {{"--listen", "2323"}, "--listen takes ADDR:PORT"},
        {{"--listen", "127.0.0.1:"}, "--listen takes ADDR:PORT"},
        {{"--listen", ":2323"}, "--listen takes ADDR:PORT"},
        {{"--listen", "127.0.0.1:65536"}, "--listen takes ADDR:PORT"},
        {{"--lines"}, "--lines takes a value"},
        {{"--no-such-option"}, "unknown option --no-such-option"},
        {{"stray"}, "unexpected argument stray"},
    };
    for (const row &r : rows) {
        // Options and reason are new for each row, so a text left by the row before cannot pass
        // for this one's.
        host_options o;
        std::string why;
        EXPECT_EQ(parse(r.words, &o, &why), -1) << r.why;
        EXPECT_EQ(why, r.why);
    }
}

TEST(Options, TheUsageNamesEveryOptionWithItsDefault)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    options_usage(f);
    // open_memstream sets text and size for good when the stream is closed, so they are read after
    // this. The buffer then belongs to the caller, who copies and frees it before the checks.
    fclose(f);
    std::string usage(text, size);
    free(text);
    const char *const shown[] = {"--lines N",
                                 "1 to 64 (default 8)",
                                 "--listen ADDR:PORT",
                                 "(default 127.0.0.1:2323)",
                                 "--state DIR",
                                 "(default ./vantord-state)",
                                 "--idle-timeout SECONDS",
                                 "(default 900)",
                                 "--door 'KEY:Title:COMMAND'",
                                 "--console",
                                 "--who",
                                 "--help"};
    for (const char *s : shown)
        EXPECT_NE(usage.find(s), std::string::npos) << s << "\n" << usage;
    // The option has a field in host_options like the others, but the usage leaves it out.
    EXPECT_EQ(usage.find("crash-before-rename"), std::string::npos) << "a test hook is not for the operator";
}

TEST(Options, MetricsFromIsTheLoopbackAddressesUntilAGivenListTakesItsPlace)
{
    using list = std::vector<std::string>;
    // The first address given drops both default ones, and a second is added to the first. A host
    // name and a network are refused, since an entry must be one numeric address.
    static const struct {
        std::vector<std::string> words;
        list want; /* empty: refused */
    } cases[] = {
        {{}, {"127.0.0.1", "::1"}},
        {{"--metrics-from", "192.0.2.7"}, {"192.0.2.7"}},
        {{"--metrics-from", "192.0.2.7", "--metrics-from", "2001:db8::5"}, {"192.0.2.7", "2001:db8::5"}},
        {{"--metrics-from", "prometheus.example"}, {}},
        {{"--metrics-from", "192.0.2.0/24"}, {}},
    };
    for (const auto &c : cases) {
        host_options o;
        std::string why;
        int rc = parse(c.words, &o, &why);
        // An empty want marks a refusal. The row without words has a want, so back() is not called
        // on an empty list.
        if (c.want.empty()) {
            EXPECT_NE(rc, 0) << c.words.back();
            EXPECT_EQ(why, "--metrics-from takes a numeric IPv4 or IPv6 address");
        } else {
            ASSERT_EQ(rc, 0) << why;
            EXPECT_EQ(o.metrics_from, c.want);
        }
    }
}

TEST(Options, ProxyFromTakesAddressesAndNetworksAndNothingElse)
{
    host_options o;
    std::string why;
    // An entry without a prefix stands for one address. Brackets around an IPv6 address are taken
    // with a prefix as well.
    ASSERT_EQ(parse({"--proxy-from", "127.0.0.1", "--proxy-from", "10.1.0.0/16", "--proxy-from", "[2001:db8::]/32",
                     "--proxy-from", "::1"},
                    &o, &why),
              0)
        << why;
    ASSERT_EQ(o.proxy_from.size(), 4u);
    struct row {
        const char *addr;
        int listed;
    } rows[] = {
        {"127.0.0.1", 1},      {"::ffff:127.0.0.1", 1}, {"127.0.0.2", 0},     {"10.1.200.3", 1}, {"10.2.0.1", 0},
        {"2001:db8:7::1", 1}, {"2001:db9::1", 0},      {"::1", 1},           {"?", 0},
    };
    for (const row &r : rows) {
        // An address is listed if at least one of the ranges has it.
        int listed = 0;
        for (const net_range &n : o.proxy_from)
            listed |= net_range_has(n, r.addr);
        EXPECT_EQ(listed, r.listed) << r.addr;
    }
    // The same o held four ranges a moment ago, so this also shows that a parse does not keep the
    // list of the one before.
    EXPECT_TRUE(parse({}, &o, &why) == 0 && o.proxy_from.empty()) << "none is listed by default";
    // A prefix may not be longer than the address, 32 bits for IPv4 and 128 for IPv6, and after a
    // slash there must be a number that is not negative.
    for (const char *bad : {"localhost", "10.0.0.0/33", "[::1]/129", "10.0.0.1/", "10.0.0.1/x", "", "10.0.0.0/-1"}) {
        EXPECT_EQ(parse({"--proxy-from", bad}, &o, &why), -1) << bad;
        // The 35 characters are the length of the text compared, so what the message says after it
        // is left open.
        EXPECT_EQ(why.compare(0, 35, "--proxy-from takes ADDRESS[/PREFIX]"), 0) << why;
    }
}
