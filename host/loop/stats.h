/*
 * stats.h - the room as the host shows it on its pages and metrics: who is
 * on, the room now and the game's counts (from the daemon's status file),
 * the players in the game once a minute over the last day, the top table
 * and the boards of the game's files, and the host's own figures. Gathered
 * here and put on the board (transport/board.h) for whichever transport
 * serves it; nothing is gathered while no transport reads the board.
 *
 * Layer: loop
 */
#ifndef HOST_LOOP_STATS_H
#define HOST_LOOP_STATS_H

#include <cstdint>
#include <string>

/* How often the players in the game are counted, and how many counts are
 * kept (the last day). */
constexpr int64_t SAMPLE_MS = 60 * 1000;
constexpr size_t SAMPLES_KEPT = 24 * 60;
/* How often the daemon's status file is read, and the board published. */
constexpr int64_t STATUS_MS = 1000;
constexpr int64_t PUBLISH_MS = 5000;

/* Do what is due at now (the host's clock): read the status file, count
 * the players, publish the board. */
void stats_tick(int64_t now);
/* When stats_tick next has something to do; INT64_MAX when nothing reads
 * the board. */
int64_t stats_next();

/* limits_refusal, with every refusal counted for the metrics: the hook the
 * transports ask before they take a caller. */
const char *stats_refusal(const std::string &addr, const char **told);

#endif
