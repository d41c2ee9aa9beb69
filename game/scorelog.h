/* The record of play scores.log: one text line per scored answer, appended
 * by the daemon, read by the tools and the host to make the boards that
 * reset (this week's, this month's) and the streaks. */
#ifndef QVXT_SCORELOG_H
#define QVXT_SCORELOG_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

/* The file's name in the data directory. */
extern const char SCORE_LOG_NAME[];

/* A line, its end included, is never longer than this; a longer one is
 * damaged. */
constexpr size_t SCORE_LINE_MAX = 128;
/* A name on a line: 1 to 31 bytes, no control character. */
constexpr size_t SCORE_NAME_MAX = 31;
/* Compaction keeps this many days of play. */
constexpr int SCORE_LOG_KEEP_DAYS = 400;

/* One line, five fields separated by tabs:
 *
 *   FIELD     EXAMPLE                     MEANING
 *   time      2025-03-09T23:59:05+01:00   local time of the answer, with
 *                                         its offset from UTC
 *   name      Alice                       the player's name
 *   points    2                           points the answer scored
 *   seconds   7                           from the question shown to the
 *                                         answer
 *   question  57                          the question's number in the bank
 *
 * and a line feed. The numbers are decimal without a sign. */
struct score_line {
    int64_t when;      /* the instant, seconds since the epoch */
    uint32_t name;     /* an index into the log's names */
    uint32_t points;
    uint32_t seconds;
    uint32_t question;
};

/* The fields of a line as the daemon writes them. */
struct score_entry {
    time_t when;
    const char *name;
    uint32_t points, seconds, question;
};

/* Format e as one line, its line feed included, into out (size bytes, at
 * least SCORE_LINE_MAX), in the local time zone. Returns the length, or -1
 * when the name is empty, too long or holds a control character, or the
 * time cannot be shown. */
int format_score_line(const score_entry *e, char *out, size_t size);

/* What has been read of a score log. Names are told apart without regard
 * to letter case; each is shown as it was spelt last. */
struct score_log {
    std::vector<score_line> lines;       /* whole lines, in the file's order */
    std::vector<std::string> names;      /* by index */
    std::unordered_map<std::string, uint32_t> name_ids; /* by the name in lower case */
    long damaged;                        /* whole lines that were not read */
    std::string partial;                 /* an unfinished last line so far */
    int overlong;                        /* the unfinished line is past SCORE_LINE_MAX: skip to its end */
};

/* Read the text of a line (no line feed) into *line, its name entered into
 * log. Returns 0, or -1 when the line is damaged (nothing is entered). */
int parse_score_line(score_log *log, const char *text, size_t len, score_line *line);

/* Take the next n bytes of the file: each whole line is read or counted
 * damaged, and a line that has not ended waits for the next bytes. */
void score_log_feed(score_log *log, const char *p, size_t n);

/* The bytes of an unfinished last line: a reader at the end of the file
 * skips them. */
size_t score_log_partial(const score_log *log);

/* Read the whole of an open file into log. Returns 0, or -1 with errno set
 * when a read failed. */
int score_log_read(int fd, score_log *log);

/* The instant of a line's time field "YYYY-MM-DDTHH:MM:SS+HH:MM" in when.
 * Returns 0, or -1 when it is not one. */
int parse_score_time(const char *text, size_t len, int64_t *when);

#endif
