/*
 * stats_private.h - what stats.cpp gathers and stats_render.cpp shows.
 *
 * Layer: loop
 */
#ifndef HOST_LOOP_STATS_PRIVATE_H
#define HOST_LOOP_STATS_PRIVATE_H

#include "roomfile.h"
#include "scorelog.h"
#include "topfile.h"

#include <cstdint>
#include <deque>
#include <set>
#include <string>

/* One count of the players in the game. */
struct players_sample {
    int64_t at; /* seconds since the epoch */
    int players;
};

struct stats_data {
    int room_live;        /* the status file's daemon is running */
    room_status room;     /* the status file as last read */
    int64_t asked, right; /* questions asked and answered right since the host started */
    std::deque<players_sample> samples;
    top_entry tops[TOP_COUNT];
    score_log log;
    std::set<std::string> ways_seen; /* every way in that has had a caller */
};

/* The players in the game now. */
int stats_players(const stats_data &d);
/* Whether the caller on line n is in the game. */
int stats_in_game(const stats_data &d, int n);

/* The room's data for the page at the wall-clock time now (JSON), and the
 * metrics (Prometheus text). */
std::string stats_render_json(const stats_data &d, int64_t now);
std::string stats_render_metrics(const stats_data &d);

#endif
