/* The boards that reset and the streaks, made from a score log. */
#include "boards.h"

#include <algorithm>
#include <ctime>
#include <map>

/* Midnight of the local day tm names, days days later. */
static int64_t local_midnight(struct tm tm, int days)
{
    // The day may leave the month's range here, since mktime carries it over: the 2nd less 3 days
    // becomes the second-to-last day of the month before.
    tm.tm_mday += days;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    /* The zone's rules say whether summer time holds then. */
    tm.tm_isdst = -1;
    return (int64_t)mktime(&tm);
}

// Steps back to this week's Monday by calendar days, not by multiples of 86400 seconds, so a clock
// change within the week does not shift the result off midnight. On a Sunday tm_wday is 0 and the
// step is 6 days; on a Monday it is 0.
int64_t week_start(int64_t now)
{
    time_t t = (time_t)now;
    struct tm tm;

    localtime_r(&t, &tm);
    /* tm_wday counts from Sunday; the week begins on Monday. */
    return local_midnight(tm, -((tm.tm_wday + 6) % 7));
}

int64_t month_start(int64_t now)
{
    time_t t = (time_t)now;
    struct tm tm;

    localtime_r(&t, &tm);
    // On the 17th this steps 16 days back, on the 1st none.
    return local_midnight(tm, 1 - tm.tm_mday);
}

std::string local_date(int64_t when)
{
    time_t t = (time_t)when;
    struct tm tm;
    char text[16];

    if (localtime_r(&t, &tm) == nullptr || strftime(text, sizeof text, "%Y-%m-%d", &tm) == 0)
        return "";
    return text;
}

// Adding half the divisor rounds to the nearest tenth: 7 seconds over 3 answers give (70 + 1) / 3
// = 23, that is 2.3 seconds. The row must have at least one answer, or this divides by zero.
uint64_t average_tenths(const board_row &r) { return (r.seconds * 10 + r.answers / 2) / r.answers; }

/* Whether row a stands above row b on a board. */
static bool ranks_above(const board_row &a, const board_row &b, const score_log &log)
{
    if (a.points != b.points)
        return a.points > b.points;
    if (a.answers != b.answers)
        return a.answers > b.answers;
    /* The lower average: a.seconds / a.answers < b.seconds / b.answers. */
    if (a.seconds * b.answers != b.seconds * a.answers)
        return a.seconds * b.answers < b.seconds * a.answers;
    return log.names[a.name] < log.names[b.name];
}

std::vector<board_row> board_since(const score_log &log, int64_t from)
{
    std::map<uint32_t, board_row> by_name;

    for (const score_line &l : log.lines) {
        // A line stamped exactly at from still counts.
        if (l.when < from)
            continue;
        // emplace leaves a row that is already there alone, so the zeros only start a player's
        // first line and later lines add to the same row.
        board_row &r = by_name.emplace(l.name, board_row{l.name, 0, 0, 0}).first->second;
        r.points += l.points;
        r.answers++;
        r.seconds += l.seconds;
    }
    std::vector<board_row> rows;
    for (const auto &e : by_name)
        rows.push_back(e.second);
    // The rows come out of the map in order of name index, so they must be sorted before the cut
    // or it would drop the wrong players.
    std::sort(rows.begin(), rows.end(),
              [&log](const board_row &a, const board_row &b) { return ranks_above(a, b, log); });
    if (rows.size() > (size_t)BOARD_ROWS)
        rows.resize(BOARD_ROWS);
    return rows;
}

// A run is a stretch of consecutive log lines with the same name, so the result depends on the
// order of log.lines. A run that began before from counts only its lines from then on.
std::vector<streak_row> streaks_since(const score_log &log, int64_t from)
{
    std::map<uint32_t, streak_row> best;
    streak_row run{0, 0, 0, 0};

    /* A run is put on its player's best when it ends, and so is the last. */
    auto close_run = [&best](const streak_row &r) {
        if (r.length == 0)
            return;
        // Only a longer run replaces the best, so of equal runs the earlier stays.
        auto it = best.find(r.name);
        if (it == best.end() || r.length > it->second.length)
            best[r.name] = r;
    };
    for (const score_line &l : log.lines) {
        if (l.when < from)
            continue;
        if (run.length > 0 && l.name != run.name) {
            close_run(run);
            run.length = 0;
        }
        run.name = l.name;
        run.length++;
        run.ended = l.when;
    }
    // Only the last run can be ongoing, and the mark is lost if that run does not beat the
    // player's best: after A A B A A, A keeps the first run of 2, not ongoing.
    run.ongoing = 1;
    close_run(run);
    std::vector<streak_row> rows;
    for (const auto &e : best)
        rows.push_back(e.second);
    std::sort(rows.begin(), rows.end(), [&log](const streak_row &a, const streak_row &b) {
        if (a.length != b.length)
            return a.length > b.length;
        if (a.ended != b.ended)
            return a.ended < b.ended;
        return log.names[a.name] < log.names[b.name];
    });
    if (rows.size() > (size_t)BOARD_ROWS)
        rows.resize(BOARD_ROWS);
    return rows;
}

/* A board's rows in JSON. */
static nlohmann::json board_json(const score_log &log, int64_t from)
{
    nlohmann::json rows = nlohmann::json::array();
    // Ranks follow position, so rows with equal points still get different ranks.
    int rank = 1;

    for (const board_row &r : board_since(log, from)) {
        double avg = (double)average_tenths(r) / 10.0;
        rows.push_back({{"rank", rank++},
                        {"name", log.names[r.name]},
                        {"points", r.points},
                        {"answers", r.answers},
                        {"avg_seconds", avg}});
    }
    return {{"from", local_date(from)}, {"rows", rows}};
}

/* A list of streaks in JSON. */
static nlohmann::json streaks_json(const score_log &log, int64_t from)
{
    nlohmann::json rows = nlohmann::json::array();
    int rank = 1;

    for (const streak_row &r : streaks_since(log, from))
        rows.push_back({{"rank", rank++},
                        {"name", log.names[r.name]},
                        {"length", r.length},
                        {"ended", local_date(r.ended)},
                        {"ongoing", r.ongoing != 0}});
    return rows;
}

nlohmann::json boards_json(const score_log &log, int64_t now)
{
    int64_t month = month_start(now);

    // INT64_MIN lets every line of the log into the all-time streaks.
    return {{"week", board_json(log, week_start(now))},
            {"month", board_json(log, month)},
            {"streaks", {{"all_time", streaks_json(log, INT64_MIN)}, {"month", streaks_json(log, month)}}},
            {"damaged_lines", log.damaged}};
}
