/*
 * web_latency.cpp - the game's say latency for web callers beside telnet
 * callers: 16 callers on WebSockets and 16 on telnet in one game, in one
 * run, take turns saying a line; the time from the line leaving the
 * speaker to the "says" line arriving is taken at every other caller. A
 * web caller here is a client process of the tests (ws_client.h) that
 * relays plain bytes over a socketpair to this program, so its figures
 * carry one more local hop each way than a browser's would. The daemon
 * polls with an 80 ms pause; the target is a WebSocket p99 within 15 % of
 * the telnet p99. It runs the real vantord, launcher and daemon, so it must
 * run in an IPC namespace of its own (scripts/bench sees to that).
 */
#include "say_latency.h"
#include "web_run.h"

#include <algorithm>
#include <cstdio>
#include <poll.h>
#include <random>
#include <time.h>
#include <unistd.h>

static const int PER_KIND = 16;
static const int CALLERS = 2 * PER_KIND;
static const int LINES_TYPED = 400; /* by the callers in turn, web and telnet alike */
/* A random pause before each line, up to two poll periods, so that the
 * lines meet every phase of the daemon's poll alike. */
static const int MAX_GAP_MS = 160;
static const double TARGET_RATIO = 1.15;


/* Even callers are web callers, odd ones telnet callers. */
static bool is_web(int i) { return i % 2 == 0; }

static std::string bench_name(int i)
{
    char name[32];
    snprintf(name, sizeof name, "%s %02d", is_web(i) ? "Web" : "Tel", i);
    return name;
}

/* latency[from][to]: 0 telnet, 1 web. */
static bool measure(std::vector<double> latency[2][2], std::string *why)
{
    game_dir d;
    game_host v;
    int port = start_web_bbs(v, d, CALLERS);
    if (port == 0) {
        *why = "vantord did not start (is everything built?)";
        return false;
    }
    std::vector<tn_client> callers(CALLERS);
    std::vector<tn_client *> all;
    for (int i = 0; i < CALLERS; i++) {
        tn_client &c = callers[static_cast<size_t>(i)];
        bool in = is_web(i) ? ws_connect(c, port) && login(c, bench_name(i)) : call_in(c, v.port, bench_name(i), false);
        if (in && is_web(i)) {
            c.send("p\r\n");
            in = c.wait_text("Paging (now off)") && c.wait_text("Your choice: ");
        }
        if (!in) {
            *why = "cannot log in " + bench_name(i);
            return false;
        }
        all.push_back(&c);
    }
    if (!enter_game_all(all, why))
        return false;
    std::vector<std::string> names;
    for (int i = 0; i < CALLERS; i++)
        names.push_back(bench_name(i));
    std::vector<say_delivery> got;
    if (!say_in_turn(all, names, LINES_TYPED, MAX_GAP_MS, 8023, "\r\n", &got, why))
        return false;
    for (const say_delivery &g : got)
        latency[is_web(static_cast<int>(g.speaker))][is_web(static_cast<int>(g.hearer))].push_back(g.ms);
    quit_all(all, "\r\n");
    v.stop();
    return true;
}

int main()
{
    printf("say latency with %d telnet and %d WebSocket callers in one game: the typed line leaving its caller to\n"
           "the \"says\" line at each other caller (%d lines, each after a random pause of up to %d ms)\n",
           PER_KIND, PER_KIND, LINES_TYPED, MAX_GAP_MS);
    std::vector<double> latency[2][2];
    std::string why;
    if (!measure(latency, &why)) {
        fprintf(stderr, "bench_web_latency: %s\n", why.c_str());
        return 1;
    }
    static const char *kind[] = {"telnet", "web"};
    printf("%-16s %11s %9s %9s %9s\n", "speaker > hearer", "deliveries", "min ms", "p50 ms", "p99 ms");
    for (int f = 0; f < 2; f++)
        for (int t = 0; t < 2; t++) {
            const std::vector<double> &l = latency[f][t];
            std::string path = std::string(kind[f]) + " > " + kind[t];
            printf("%-16s %11zu %9.1f %9.1f %9.1f\n", path.c_str(), l.size(), percentile(l, 0.0), percentile(l, 0.5),
                   percentile(l, 0.99));
        }
    /* All deliveries to web callers against all to telnet callers: each
     * group hears speakers of both kinds alike. */
    std::vector<double> to[2];
    for (int t = 0; t < 2; t++)
        for (int f = 0; f < 2; f++)
            to[t].insert(to[t].end(), latency[f][t].begin(), latency[f][t].end());
    double web_p99 = percentile(to[1], 0.99), telnet_p99 = percentile(to[0], 0.99);
    double ratio = web_p99 / telnet_p99;
    printf("p99 heard by web callers %.1f ms, by telnet callers %.1f ms\n", web_p99, telnet_p99);
    printf("ratio WebSocket p99 / telnet p99: %.3f (target at most %.2f: %s)\n", ratio, TARGET_RATIO,
           ratio <= TARGET_RATIO ? "met" : "MISSED");
    double pure = percentile(latency[1][1], 0.99) / percentile(latency[0][0], 0.99);
    printf("ratio web > web p99 / telnet > telnet p99: %.3f\n", pure);
    return 0;
}
