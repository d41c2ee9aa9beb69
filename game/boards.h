/* The boards made from the record of play: this week's and this month's
 * top scorers, and the longest streaks. One place computes them for the
 * tools and the host alike, in the local time zone. */
#ifndef QVXT_BOARDS_H
#define QVXT_BOARDS_H

#include "scorelog.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

/* Rows on a board, and streaks shown. */
constexpr int BOARD_ROWS = 10;

/* A player's answers since a moment. */
struct board_row {
    uint32_t name;
    uint64_t points;
    uint32_t answers;
    uint64_t seconds; /* added up; the average is seconds / answers */
};

/* A player's longest run of questions won in a row. */
struct streak_row {
    uint32_t name;
    uint32_t length;
    int64_t ended;  /* the time of its last answer */
    int ongoing;    /* nobody else has answered since */
};

/* A row's average seconds in tenths, rounded. */
uint64_t average_tenths(const board_row &r);

/* The start of this week (Monday 00:00) and of this month (the 1st,
 * 00:00) at now, in local time. */
int64_t week_start(int64_t now);
int64_t month_start(int64_t now);

/* The top BOARD_ROWS players by points over the lines from the instant
 * from on: the most points first, then the most answers, then the lower
 * average, then the name. */
std::vector<board_row> board_since(const score_log &log, int64_t from);

/* Each player's longest run of lines in a row, over the lines from the
 * instant from on, the BOARD_ROWS longest: the longest first, then the one
 * that ended first. A line of another player ends a run. */
std::vector<streak_row> streaks_since(const score_log &log, int64_t from);

/* The local date of an instant, "YYYY-MM-DD". */
std::string local_date(int64_t when);

/* The boards at now as one JSON object: "week" and "month" (each "from"
 * and "rows"), "streaks" ("all_time" and "month"), "damaged_lines". */
nlohmann::json boards_json(const score_log &log, int64_t now);

#endif
