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

/* The callers of two kinds, alternating (all[i] is of kind i % 2), say
 * lines in turn as say_in_turn has them, then quit; each latency goes to
 * latency[speaker's kind][hearer's kind]. Returns false with why set. */
bool say_two_kinds(const std::vector<tn_client *> &all, const std::vector<std::string> &names, int lines, int gap_ms,
                   unsigned seed, std::vector<double> (&latency)[2][2], std::string *why);

/* The whole of a benchmark of two kinds of caller in one game, per_kind of
 * each: the banner, measure (which fills the latencies by the kind of the
 * speaker and of the caller reached, or returns false with why set), a row
 * for each pair of kinds, and the p99 of the second kind reaching itself
 * against the first kind's, with whether that ratio meets target. Returns
 * the program's exit status. */
typedef bool (*two_kinds_measure)(std::vector<double> (&latency)[2][2], std::string *why);
int two_kinds_main(const char *program, const char *const kinds[2], int per_kind, int lines, int gap_ms,
                   double target, two_kinds_measure measure);

#endif
