/*
 * e2e_latency.cpp - the game's chat latency end to end: from a caller's
 * typed line leaving its socket to the "says" line arriving at every other
 * caller, through vantord, the daemon's input poll and the host's pump, for
 * 2, 16 and 64 callers in one game. The daemon polls with an 80 ms pause,
 * so that pause is the yardstick. It runs the real vantord, launcher and
 * daemon, so it must run in an IPC namespace of its own (scripts/bench sees
 * to that).
 */
#include "e2e_run.h"
#include "say_latency.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <random>
#include <time.h>
#include <unistd.h>

static const int GAME_SIZES[] = {2, 16, 64};
static const int LINES_TYPED = 300; /* per game size, by the callers in turn */
/* Each line waits a random pause first, up to two poll periods, so that the
 * lines meet every phase of the daemon's poll alike. */
static const int MAX_GAP_MS = 160;
static const double POLL_PAUSE_MS = 80.0;
static const double TARGET_P99_MS = 130.0;


/* Latencies of LINES_TYPED says lines in a game of n callers, one value for
 * every caller that the line reached. Returns false with why set when the
 * game could not be played; vantord and its game end either way. */
static bool measure(int n, std::vector<double> *latency, std::string *why)
{
    game_dir d;
    game_host v;
    if (!start_bbs(v, d, std::max(n, 2))) {
        *why = "vantord did not start (is everything built?)";
        return false;
    }
    std::vector<tn_client> callers(static_cast<size_t>(n));
    std::vector<tn_client *> all;
    for (int i = 0; i < n; i++) {
        char name[32];
        snprintf(name, sizeof name, "Bench %02d", i);
        if (!call_in(callers[static_cast<size_t>(i)], v.port, name, false)) {
            *why = std::string("cannot log in ") + name;
            return false;
        }
        all.push_back(&callers[static_cast<size_t>(i)]);
    }
    if (!enter_game_all(all, why))
        return false;
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) {
        char name[32];
        snprintf(name, sizeof name, "Bench %02d", i);
        names.push_back(name);
    }
    std::vector<say_delivery> got;
    if (!say_in_turn(all, names, LINES_TYPED, MAX_GAP_MS, 6487, "\r\n", &got, why))
        return false;
    for (const say_delivery &g : got)
        latency->push_back(g.ms);
    quit_all(all, "\r\n");
    v.stop();
    return true;
}

int main()
{
    printf("say latency: the typed line leaving its caller's socket to the \"says\" line at each other caller\n");
    printf("(%d lines per game, each after a random pause of up to %d ms; the daemon polls with an %.0f ms pause)\n",
           LINES_TYPED, MAX_GAP_MS, POLL_PAUSE_MS);
    printf("%8s %11s %9s %9s %9s %14s\n", "callers", "deliveries", "min ms", "p50 ms", "p99 ms", "p99 / 80 ms");
    double p99_of_largest = 0;
    for (int n : GAME_SIZES) {
        std::vector<double> l;
        std::string why;
        if (!measure(n, &l, &why)) {
            fprintf(stderr, "bench_e2e_latency: %d callers: %s\n", n, why.c_str());
            return 1;
        }
        double p50 = percentile(l, 0.50), p99 = percentile(l, 0.99);
        printf("%8d %11zu %9.1f %9.1f %9.1f %14.2f\n", n, l.size(), percentile(l, 0.0), p50, p99,
               p99 / POLL_PAUSE_MS);
        fflush(stdout);
        p99_of_largest = p99;
    }
    printf("target: p99 at most %.0f ms with %d callers: %s\n", TARGET_P99_MS, GAME_SIZES[2],
           p99_of_largest <= TARGET_P99_MS ? "met" : "MISSED");
    return 0;
}
