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

static double now_ms() { return static_cast<double>(us_now()) / 1000.0; }

static double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[k];
}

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
    for (tn_client *c : all)
        if (!enter_game(*c)) {
            *why = "a caller could not pick the game";
            return false;
        }
    for (tn_client *c : all)
        if (!wait_admitted(*c, 60000)) {
            *why = "a caller was not admitted to the game";
            return false;
        }

    std::mt19937 rng(6487);
    std::vector<struct pollfd> fds(all.size());
    for (int line = 0; line < LINES_TYPED; line++) {
        usleep(static_cast<useconds_t>(rng() % (MAX_GAP_MS * 1000)));
        int speaker = line % n;
        char text[32];
        snprintf(text, sizeof text, "lat-%d", line);
        char said[64];
        snprintf(said, sizeof said, "Bench %02d says : %s", speaker, text);
        std::vector<size_t> from(all.size());
        for (size_t i = 0; i < all.size(); i++)
            from[i] = all[i]->text.size();
        all[static_cast<size_t>(speaker)]->send(std::string(text) + "\r\n");
        double sent = now_ms();
        int waiting = n - 1;
        std::vector<int> got(all.size(), 0);
        got[static_cast<size_t>(speaker)] = 1;
        while (waiting > 0) {
            if (now_ms() - sent > 10000) {
                *why = "a says line did not arrive within 10 s";
                return false;
            }
            for (size_t i = 0; i < all.size(); i++)
                fds[i] = {all[i]->fd, POLLIN, 0};
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            double at = now_ms();
            for (size_t i = 0; i < all.size(); i++) {
                if (fds[i].revents == 0)
                    continue;
                all[i]->pump(0);
                if (!got[i] && all[i]->text.find(said, from[i]) != std::string::npos) {
                    got[i] = 1;
                    waiting--;
                    latency->push_back(at - sent);
                }
            }
        }
    }

    for (tn_client *c : all) {
        c->cursor = c->text.size();
        c->send("quit\r\n");
    }
    for (tn_client *c : all)
        c->wait_text("Your choice: ", 20000);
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
