/*
 * say_latency.h - what the say-latency benchmarks share: callers put into
 * one game, lines said in turn, and the time from a line leaving its
 * speaker's socket to its "says" line at each other caller.
 */
#ifndef BENCH_SAY_LATENCY_H
#define BENCH_SAY_LATENCY_H

#include "telnet_client.h"

#include <string>
#include <vector>

/* One says line that reached a caller. */
struct say_delivery {
    size_t speaker, hearer;
    double ms;
};

/* Pick the game for every caller, then wait until each is admitted.
 * Returns false with why set. */
bool enter_game_all(const std::vector<tn_client *> &all, std::string *why);

/* The callers (names[i] is all[i]'s) say lines in turn, each after a random
 * pause of up to gap_ms from a generator seeded with seed; every delivery
 * goes to out. A line is typed with line_end after it. Returns false with
 * why set when a line has not reached everybody within 10 s. */
bool say_in_turn(const std::vector<tn_client *> &all, const std::vector<std::string> &names, int lines, int gap_ms,
                 unsigned seed, const std::string &line_end, std::vector<say_delivery> *out, std::string *why);

/* Every caller quits and is waited for back at the menu. */
void quit_all(const std::vector<tn_client *> &all, const std::string &line_end);

/* The p-th fraction of v (0 to 1), rounded to the nearest place. */
double percentile(std::vector<double> v, double p);

/* Print the latencies of two kinds of caller, by the kind of the speaker
 * and of the caller reached, a row each; then the p99 of the second kind
 * reaching itself against the first kind's, and whether that ratio meets
 * target. */
void print_two_kinds(const std::vector<double> (&latency)[2][2], const char *const kinds[2], double target);

#endif
