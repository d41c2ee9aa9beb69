/* The record of play scores.log: its lines written and read. */
#include "scorelog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "topfile.h"

// Turns scored answers into text lines and text back into records. Writing is a single call that
// keeps no state. Reading runs from score_log_read through score_log_feed, which cuts chunks of
// any size into lines, to take_line and parse_score_line. The score_log handed along carries an
// unfinished line from one chunk to the next, so chunks must be fed in file order, and its damaged
// and overlong fields must be zero before the first. A bad line is counted and reading goes on
// with the next.
const char SCORE_LOG_NAME[] = "scores.log";

/* The largest number a field takes: more is damage, not play. */
static const uint32_t FIELD_MAX = 999999999;
/* Offsets from UTC run from -12:00 to +14:00; a little more is allowed. */
static const int OFFSET_MAX = 18 * 3600;

int format_score_line(const score_entry *e, char *out, size_t size)
{
    struct tm tm;
    char stamp[32];
    size_t len = strlen(e->name);

    if (len == 0 || len > SCORE_NAME_MAX || size < SCORE_LINE_MAX)
        return -1;
    // A tab or line feed inside the name would split the field or the line when it is read back;
    // both count as control characters.
    for (size_t i = 0; i < len; i++)
        if (is_name_control((unsigned char)e->name[i]))
            return -1;
    if (localtime_r(&e->when, &tm) == nullptr || strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm) == 0)
        return -1;
    // The sign is taken off first so that the division and remainder work on a positive number:
    // -12600 seconds gives '-', then 3 and 30, written as -03:30.
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    int n = snprintf(out, size, "%s%c%02ld:%02ld\t%s\t%u\t%u\t%u\n", stamp, sign, off / 3600, off / 60 % 60, e->name,
                     e->points, e->seconds, e->question);
    // snprintf returns the length it needed, so a value below SCORE_LINE_MAX, which size is at
    // least, proves that nothing was cut.
    return n > 0 && (size_t)n < SCORE_LINE_MAX ? n : -1;
}

/* Read exactly digits decimal digits at p into *v. Returns 0, or -1. */
static int fixed_digits(const char *p, int digits, int *v)
{
    *v = 0;
    for (int i = 0; i < digits; i++) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        *v = *v * 10 + (p[i] - '0');
    }
    return 0;
}

int parse_score_time(const char *text, size_t len, int64_t *when)
{
    /* 2025-03-09T23:59:05+01:00 */
    static const char shape[] = "dddd-dd-ddTdd:dd:dd+dd:dd";
    int y, mo, d, h, mi, s, oh, om;

    if (len != sizeof shape - 1)
        return -1;
    // In shape, d stands for a digit and + for either sign; any other character stands for itself.
    for (size_t i = 0; i < len; i++) {
        char want = shape[i];
        if (want == 'd' ? (text[i] < '0' || text[i] > '9') : want == '+' ? (text[i] != '+' && text[i] != '-')
                                                                         : text[i] != want)
            return -1;
    }
    // The shape check has proved these positions to be digits, so the results of fixed_digits need
    // no test.
    fixed_digits(text, 4, &y);
    fixed_digits(text + 5, 2, &mo);
    fixed_digits(text + 8, 2, &d);
    fixed_digits(text + 11, 2, &h);
    fixed_digits(text + 14, 2, &mi);
    fixed_digits(text + 17, 2, &s);
    fixed_digits(text + 20, 2, &oh);
    fixed_digits(text + 23, 2, &om);
    int offset = (oh * 3600 + om * 60) * (text[19] == '-' ? -1 : 1);
    // The day has no upper limit here because the test after timegm settles it: 31 April comes
    // back as 1 May and is refused.
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 60 || om > 59 || offset > OFFSET_MAX ||
        offset < -OFFSET_MAX)
        return -1;
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the local fields as if they were UTC, whatever the process's time zone; taking
    // the offset away then gives the instant, so 23:59:05+01:00 becomes 22:59:05 UTC.
    time_t t = timegm(&tm);
    /* timegm moves a day the month does not have into the next month. */
    if (t == (time_t)-1 || tm.tm_mday != d || tm.tm_mon != mo - 1)
        return -1;
    *when = (int64_t)t - offset;
    return 0;
}

/* Read the decimal number of a whole field into *v. Returns 0, or -1. */
static int field_number(const char *p, size_t len, uint32_t *v)
{
    uint64_t n = 0;

    // Nine digits fit in 32 bits, so the sum cannot overflow; a tenth digit is refused even if it
    // is a leading zero.
    if (len == 0 || len > 9)
        return -1;
    for (size_t i = 0; i < len; i++) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        n = n * 10 + (uint64_t)(p[i] - '0');
    }
    if (n > FIELD_MAX)
        return -1;
    *v = (uint32_t)n;
    return 0;
}

/* The index of name in log, entered when it is new; the spelling becomes
 * the one shown. */
static uint32_t name_index(score_log *log, const std::string &name)
{
    std::string folded = name;
    for (char &c : folded)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    // The lower-case form is the key, so "ALICE" after "Alice" finds the same index. Lines hold
    // that index, so names may grow but must not be reordered.
    auto it = log->name_ids.find(folded);
    if (it != log->name_ids.end()) {
        log->names[it->second] = name;
        return it->second;
    }
    uint32_t id = (uint32_t)log->names.size();
    log->names.push_back(name);
    log->name_ids.emplace(folded, id);
    return id;
}

int parse_score_line(score_log *log, const char *text, size_t len, score_line *line)
{
    const char *field[5];
    size_t flen[5];
    size_t at = 0;
    int n = 0;

    while (n < 5) {
        const char *tab = (const char *)memchr(text + at, '\t', len - at);
        size_t end = tab != nullptr ? (size_t)(tab - text) : len;
        field[n] = text + at;
        flen[n++] = end - at;
        if (tab == nullptr)
            break;
        at = end + 1;
    }
    // Exactly four tabs pass: with fewer, n stays below 5, and with a fifth, the last field ends
    // before the text does.
    if (n != 5 || field[4] + flen[4] != text + len)
        return -1;
    if (flen[1] == 0 || flen[1] > SCORE_NAME_MAX)
        return -1;
    for (size_t i = 0; i < flen[1]; i++)
        if (is_name_control((unsigned char)field[1][i]))
            return -1;
    if (parse_score_time(field[0], flen[0], &line->when) != 0 || field_number(field[2], flen[2], &line->points) != 0 ||
        field_number(field[3], flen[3], &line->seconds) != 0 || field_number(field[4], flen[4], &line->question) != 0)
        return -1;
    // The name is entered last, once every field has passed, so a damaged line leaves no trace in
    // log.
    line->name = name_index(log, std::string(field[1], flen[1]));
    return 0;
}

/* One whole line, its line feed left off. */
static void take_line(score_log *log, const char *p, size_t n)
{
    score_line line;

    if (n < SCORE_LINE_MAX && parse_score_line(log, p, n, &line) == 0)
        log->lines.push_back(line);
    else
        log->damaged++;
}

void score_log_feed(score_log *log, const char *p, size_t n)
{
    while (n > 0) {
        const char *nl = (const char *)memchr(p, '\n', n);
        size_t piece = nl != nullptr ? (size_t)(nl - p) : n;
        if (log->overlong) {
            /* The rest of a line already too long to be one. */
        } else if (log->partial.size() + piece >= SCORE_LINE_MAX) {
            // Dropping the bytes at once keeps partial below SCORE_LINE_MAX however long the line
            // runs; overlong remembers to skip the rest.
            log->partial.clear();
            log->overlong = 1;
        } else if (nl != nullptr && log->partial.empty()) {
            // A line that lies whole within the chunk is parsed in place, without a copy through
            // partial.
            take_line(log, p, piece);
        } else {
            log->partial.append(p, piece);
            if (nl != nullptr) {
                take_line(log, log->partial.data(), log->partial.size());
                log->partial.clear();
            }
        }
        if (nl == nullptr)
            return;
        // An overlong line is counted here, once, when its line feed arrives, even if that is in
        // the piece that made it too long.
        if (log->overlong)
            log->damaged++;
        log->overlong = 0;
        p += piece + 1;
        n -= piece + 1;
    }
}

// The bytes of an overlong line are not kept, so SCORE_LINE_MAX is returned as a nonzero mark, not
// as its true length.
size_t score_log_partial(const score_log *log) { return log->overlong ? SCORE_LINE_MAX : log->partial.size(); }

int score_log_read(int fd, score_log *log)
{
    char buf[65536];
    ssize_t n;

    // Short reads do no harm, since the feed joins the pieces. After a failed read, the lines
    // already taken stay in log.
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        score_log_feed(log, buf, (size_t)n);
    }
    return 0;
}
