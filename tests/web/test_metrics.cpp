/*
 * test_metrics.cpp - the web server's /metrics, read by the Prometheus
 * client's own parser (metrics_parse.py, Debian's python3-prometheus-client)
 * while two telnet callers play: every family there, the values those of
 * the room, the refusals counted by reason; and a 403 for an address that
 * --metrics-from does not list.
 */
#include "web_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

using json = nlohmann::json;

/* The families of a metrics text as the Prometheus parser reads it; null
 * when it cannot (why then in *why). */
static json parse_metrics(const std::string &text, std::string *why)
{
    program_options o;
    o.input = text;
    program_result r = run_program({"/usr/bin/python3", source_path("tests/web/metrics_parse.py")}, o);
    if (!r.exited_with(0)) {
        *why = r.out;
        return nullptr;
    }
    return json::parse(r.out);
}

/* The value of the sample of family with the label (empty: none), or -1. */
static double value_of(const json &families, const std::string &family, const std::string &label = "",
                       const std::string &value = "")
{
    if (!families.contains(family))
        return -1;
    for (const json &s : families[family]["samples"])
        if (label.empty() ? s["labels"].empty() : s["labels"].value(label, "") == value)
            return s["value"].get<double>();
    return -1;
}

/* A plain TCP connection to the web port that sends nothing, held open. */
static int hold_connection(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd != -1 && connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

class Metrics : public ::testing::Test {
protected:
    game_dir d;
    game_host v;
};

TEST_F(Metrics, APrometheusParserReadsEveryFamilyWithTheRoomsValues)
{
    /* Two callers from one address at most, and one web connection. */
    int port = start_web_bbs(v, d, 4, {"--max-per-ip", "2", "--web-max-per-ip", "2"});
    ASSERT_GT(port, 0) << v.log();
    tn_client ann, bob, third;
    ASSERT_TRUE(call_in(ann, v.port, "Ann Metric", false));
    ASSERT_TRUE(call_in(bob, v.port, "Bob Metric", false));
    ASSERT_TRUE(join_game(ann));
    ASSERT_TRUE(join_game(bob));
    int points = 0;
    ASSERT_TRUE(answer_right(ann, &points)) << ann.text;

    /* A third telnet caller from the same address is refused, and so is a
     * third web connection while two are held. */
    ASSERT_TRUE(third.connect_to(v.port));
    EXPECT_TRUE(third.wait_text("too many connections from your address")) << third.text;
    int held[2] = {hold_connection(port), hold_connection(port)};
    ASSERT_GE(held[0], 0);
    ASSERT_GE(held[1], 0);
    EXPECT_EQ(http_get(port, "/metrics"), "") << "a third web connection is shed";
    EXPECT_TRUE(v.wait_log("web connection from 127.0.0.1 refused")) << v.log();
    for (int fd : held)
        close(fd);

    std::string why;
    json m;
    std::string text = http_wait(port, "/metrics", [&](const std::string &body) {
        m = parse_metrics(body, &why);
        return !m.is_null() && value_of(m, "vantord_questions_answered") == 1 && value_of(m, "vantord_players") == 2 &&
               value_of(m, "vantord_connections_refused", "reason", "web_per_address") >= 1;
    });
    ASSERT_FALSE(m.is_null()) << why << text;

    static const struct {
        const char *family, *type;
    } families[] = {
        {"vantord_callers", "gauge"},
        {"vantord_lines", "gauge"},
        {"vantord_lines_in_use", "gauge"},
        {"vantord_players", "gauge"},
        {"vantord_questions_asked", "counter"},
        {"vantord_questions_answered", "counter"},
        {"vantord_free_mdbs", "gauge"},
        {"vantord_free_buffers", "gauge"},
        {"vantord_connections_refused", "counter"},
    };
    for (const auto &f : families) {
        ASSERT_TRUE(m.contains(f.family)) << f.family << "\n" << text;
        EXPECT_EQ(m[f.family]["type"], f.type) << f.family;
        EXPECT_FALSE(m[f.family]["help"].get<std::string>().empty()) << f.family;
    }
    EXPECT_EQ(m.size(), sizeof families / sizeof families[0]) << text;
    EXPECT_EQ(value_of(m, "vantord_callers", "way", "telnet"), 2) << text;
    EXPECT_EQ(value_of(m, "vantord_lines"), 4) << text;
    EXPECT_EQ(value_of(m, "vantord_lines_in_use"), 2) << text;
    EXPECT_EQ(value_of(m, "vantord_players"), 2) << text;
    EXPECT_EQ(value_of(m, "vantord_questions_answered"), 1) << text;
    EXPECT_GE(value_of(m, "vantord_questions_asked"), 1) << text;
    EXPECT_LE(value_of(m, "vantord_questions_asked"), 3) << "a question or two since the answer\n" << text;
    for (const char *pool : {"vantord_free_mdbs", "vantord_free_buffers"}) {
        EXPECT_GT(value_of(m, pool), 400) << pool << ": the pools are nearly all free between texts\n" << text;
        EXPECT_LE(value_of(m, pool), 512) << pool;
    }
    EXPECT_EQ(value_of(m, "vantord_connections_refused", "reason", "per_address"), 1) << text;
    EXPECT_GE(value_of(m, "vantord_connections_refused", "reason", "web_per_address"), 1) << text;
    EXPECT_EQ(value_of(m, "vantord_connections_refused", "reason", "lines_busy"), 0) << text;

    /* The type the scrapers ask for, and no cache. */
    std::string answer = http_get(port, "/metrics");
    EXPECT_NE(answer.find("content-type: text/plain; version=0.0.4"), std::string::npos) << answer;
}

TEST_F(Metrics, AnAddressThatMetricsFromDoesNotListGets403AndTheRestOfTheSiteStillServes)
{
    int port = start_web_bbs(v, d, 2, {"--metrics-from", "192.0.2.7", "--metrics-from", "::ffff:192.0.2.8"});
    ASSERT_GT(port, 0) << v.log();
    std::string stats = http_wait(port, "/api/stats", [](const std::string &b) { return !b.empty(); });
    EXPECT_FALSE(stats.empty());
    std::string answer = http_get(port, "/metrics");
    EXPECT_EQ(http_code(answer), 403) << answer;
    EXPECT_EQ(answer.find("vantord_"), std::string::npos) << answer;
    EXPECT_TRUE(v.wait_log("web request for /metrics from 127.0.0.1 refused: not a --metrics-from address"))
        << v.log();
}

TEST_F(Metrics, OnlyThePagesAndTheirDataAreServed)
{
    int port = start_web_bbs(v, d, 2);
    ASSERT_GT(port, 0) << v.log();
    http_wait(port, "/api/stats", [](const std::string &b) { return !b.empty(); });
    static const struct {
        const char *path;
        int code;
    } paths[] = {{"/stats", 200},          {"/stats.js", 200},      {"/stats.css", 200},     {"/api/stats", 200},
                 {"/metrics", 200},        {"/api/stats/", 404},    {"/api", 404},           {"/metrics/x", 404},
                 {"/stats.html", 404},     {"/../accounts", 404},   {"/api/stats?x=1", 200}, {"/STATS", 404}};
    for (const auto &p : paths) {
        SCOPED_TRACE(p.path);
        EXPECT_EQ(http_code(http_get(port, p.path)), p.code);
    }
    /* The room's data and the page carry the pages' strict policy. */
    for (const char *path : {"/stats", "/api/stats"}) {
        std::string answer = http_get(port, path);
        EXPECT_NE(answer.find("content-security-policy: default-src 'none'; script-src 'self';"), std::string::npos)
            << answer;
        EXPECT_NE(answer.find("x-content-type-options: nosniff"), std::string::npos) << answer;
    }
    EXPECT_NE(http_get(port, "/api/stats").find("content-type: application/json"), std::string::npos);
}
