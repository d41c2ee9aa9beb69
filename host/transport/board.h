/*
 * board.h - what the host shows of itself beyond its lines: the room's data
 * for pages (one JSON document) and the metrics (Prometheus text). The loop
 * fills the board; a transport that serves pages asks to be handed each new
 * one. The transports also count here the connections they turn away
 * themselves, by reason, for the metrics.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_BOARD_H
#define HOST_TRANSPORT_BOARD_H

#include <cstdint>
#include <map>
#include <string>

struct board {
    std::string stats;   /* the room's data, JSON */
    std::string metrics; /* Prometheus text */
};

/* Hand every new board to reader. */
void board_subscribe(void (*reader)(const board &b));
/* Whether any transport reads the board: when none does, there is no need
 * to fill it. */
int board_wanted();
/* A new board for the readers. */
void board_publish(const board &b);

/* n more connections refused for reason (a word for the metrics, such as
 * "lines_busy"); n = 0 makes the reason known with a count of 0. */
void board_count_refusal(const std::string &reason, int64_t n = 1);
/* The refusals since the host started, by reason. */
const std::map<std::string, int64_t> &board_refusals();

#endif
