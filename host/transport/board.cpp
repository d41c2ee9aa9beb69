/*
 * board.cpp - the board and the refusal counts.
 */
#include "transport/board.h"

#include <vector>

// Passes each published board to the readers in subscription order, keeping no copy, and totals
// refusals by reason.
static std::vector<void (*)(const board &)> readers;
static std::map<std::string, int64_t> refusals;

void board_subscribe(void (*reader)(const board &b)) { readers.push_back(reader); }

int board_wanted() { return !readers.empty(); }

void board_publish(const board &b)
{
    // A reader must not subscribe during this loop: push_back may invalidate its iterators.
    for (auto r : readers)
        r(b);
}

// operator[] inserts a missing reason at 0, even for n = 0.
void board_count_refusal(const std::string &reason, int64_t n) { refusals[reason] += n; }

const std::map<std::string, int64_t> &board_refusals() { return refusals; }
