/*
 * say_latency.cpp - the say-latency benchmarks' shared measure.
 */
#include "say_latency.h"

#include "clock.h"
#include "e2e_run.h"

#include <algorithm>
#include <cstdio>
#include <poll.h>
#include <random>
#include <unistd.h>

// Times chat lines across many callers' sockets from a single thread. Callers are first brought
// into the game, then speak one at a time; the next line is not typed until the current one has
// reached every other caller, so deliveries of different lines never overlap. Each delivery
// becomes a record of speaker, hearer and milliseconds, which the two-kind benchmark sorts into a
// 2 by 2 table and reduces to percentiles and a ratio. A failing step puts its reason in why and
// returns false.
static double now_ms() { return static_cast<double>(us_now()) / 1000.0; }

bool enter_game_all(const std::vector<tn_client *> &all, std::string *why)
{
    // Every caller picks the game before any wait begins, so one caller's admission does not hold
    // up the next one's request.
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
    return true;
}

bool say_in_turn(const std::vector<tn_client *> &all, const std::vector<std::string> &names, int lines, int gap_ms,
                 unsigned seed, const std::string &line_end, std::vector<say_delivery> *out, std::string *why)
{
    std::mt19937 rng(seed);
    size_t n = all.size();
    std::vector<struct pollfd> fds(n);
    for (int line = 0; line < lines; line++) {
        // The pause is drawn in microseconds: a gap_ms of 160 gives 0 to 159999. gap_ms must be
        // above zero, as it is the divisor.
        usleep(static_cast<useconds_t>(rng() % (static_cast<unsigned>(gap_ms) * 1000)));
        size_t speaker = static_cast<size_t>(line) % n;
        char text[32];
        snprintf(text, sizeof text, "lat-%d", line);
        std::string said = names[speaker] + " says : " + text;
        // Each caller's text length before the send is where its search starts, so earlier output
        // cannot match. A line split over several reads is still found, because the search
        // restarts there each time.
        std::vector<size_t> from(n);
        for (size_t i = 0; i < n; i++)
            from[i] = all[i]->text.size();
        all[speaker]->send(text + line_end);
        double sent = now_ms();
        size_t waiting = n - 1;
        std::vector<int> got(n, 0);
        // The speaker is marked as served, so its own copy is never timed; waiting starts at n - 1
        // to match.
        got[speaker] = 1;
        while (waiting > 0) {
            if (now_ms() - sent > 10000) {
                *why = "a says line did not arrive within 10 s";
                return false;
            }
            for (size_t i = 0; i < n; i++)
                fds[i] = {all[i]->fd, POLLIN, 0};
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            // One timestamp serves the whole poll round, so time spent pumping earlier callers is
            // not charged to later ones.
            double at = now_ms();
            for (size_t i = 0; i < n; i++) {
                if (fds[i].revents == 0)
                    continue;
                all[i]->pump(0);
                if (!got[i] && all[i]->text.find(said, from[i]) != std::string::npos) {
                    got[i] = 1;
                    waiting--;
                    out->push_back(say_delivery{speaker, i, at - sent});
                }
            }
        }
    }
    return true;
}

void quit_all(const std::vector<tn_client *> &all, const std::string &line_end)
{
    for (tn_client *c : all) {
        // Moving the cursor to the end keeps a menu prompt from before the game from satisfying
        // the wait below.
        c->cursor = c->text.size();
        c->send("quit" + line_end);
    }
    for (tn_client *c : all)
        c->wait_text("Your choice: ", 20000);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Adding 0.5 before truncating rounds to the nearest index: with 300 values and p 0.99, 296.01
    // + 0.5 gives index 296.
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

int two_kinds_main(const char *program, const char *const kinds[2], int per_kind, int lines, int gap_ms,
                   double target, two_kinds_measure measure)
{
    printf("say latency with %d %s and %d %s callers in one game: the typed line leaving its caller's\n", per_kind,
           kinds[0], per_kind, kinds[1]);
    printf("socket to the \"says\" line at each other caller (%d lines, each after a random pause of up to %d ms)\n",
           lines, gap_ms);
    std::vector<double> latency[2][2];
    std::string why;
    if (!measure(latency, &why)) {
        fprintf(stderr, "%s: %s\n", program, why.c_str());
        return 1;
    }
    printf("%8s %8s %11s %9s %9s %9s\n", "from", "to", "deliveries", "min ms", "p50 ms", "p99 ms");
    for (int from = 0; from < 2; from++)
        for (int to = 0; to < 2; to++) {
            const std::vector<double> &l = latency[from][to];
            printf("%8s %8s %11zu %9.1f %9.1f %9.1f\n", kinds[from], kinds[to], l.size(), percentile(l, 0.0),
                   percentile(l, 0.50), percentile(l, 0.99));
        }
    double first = percentile(latency[0][0], 0.99), second = percentile(latency[1][1], 0.99);
    // With p99s of 100 ms and 104 ms the ratio is 1.04, which meets a target of 1.05. A missed
    // target is only printed; the exit status stays 0.
    double ratio = second / first;
    printf("%s p99 %.1f ms, %s p99 %.1f ms (%s to %s against %s to %s): %.2f; target at most %.2f: %s\n", kinds[1],
           second, kinds[0], first, kinds[1], kinds[1], kinds[0], kinds[0], ratio, target,
           ratio <= target ? "met" : "MISSED");
    return 0;
}

bool say_two_kinds(const std::vector<tn_client *> &all, const std::vector<std::string> &names, int lines, int gap_ms,
                   unsigned seed, std::vector<double> (&latency)[2][2], std::string *why)
{
    std::vector<say_delivery> got;
    if (!say_in_turn(all, names, lines, gap_ms, seed, "\r", &got, why))
        return false;
    // Parity gives the kind: speaker 3 heard by caller 4 goes to latency[1][0].
    for (const say_delivery &g : got)
        latency[g.speaker % 2][g.hearer % 2].push_back(g.ms);
    quit_all(all, "\r");
    return true;
}
