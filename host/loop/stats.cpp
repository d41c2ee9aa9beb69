/*
 * stats.cpp - the gathering of what the board shows. Every file of the game
 * is read without waiting on it: opened without blocking, taken only when
 * it is a plain file, and the record of play read in pieces, a bounded
 * piece per pass, from where the last pass stopped.
 */
#include "loop/stats.h"

#include "base/clock.h"
#include "lines/doors.h"
#include "lines/limits.h"
#include "lines/line.h"
#include "loop/stats_private.h"
#include "transport/board.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* The most of the record of play read in one pass; a long one is read
 * over several. */
constexpr size_t LOG_PIECE_MAX = 1u << 20;

static stats_data data;
static int started;
static int64_t next_status, next_sample, next_publish;
/* The counts of the daemon the status file named when last read; the
 * first reading only sets them, since what it counted came before. */
static int room_read_once;
static long counted_pid, counted_asked, counted_right;
/* Where the reading of the record of play stands. */
static dev_t log_dev;
static ino_t log_ino;
static off_t log_read;
/* What the top table was read from. */
static struct timespec tops_mtime;
static off_t tops_size = -1;

/* Open a file of the game's data directory for reading without waiting on
 * it; st gets its status. Returns the descriptor, or -1 when it cannot be
 * opened or is not a plain file. */
static int open_game_file(const char *name, struct stat *st)
{
    std::string path = doors_game_dir() + name;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

int stats_players(const stats_data &d) { return d.room_live ? static_cast<int>(d.room.lines.size()) : 0; }

int stats_in_game(const stats_data &d, int n)
{
    return d.room_live && line_at(n)->phase == PHASE_DOOR &&
           std::find(d.room.lines.begin(), d.room.lines.end(), n) != d.room.lines.end();
}

/* Read the daemon's status file: the room now, and what it has counted
 * since the last reading. A daemon the file names is new when its pid or
 * its counts say so (they only grow while one runs): all it counted is
 * then new too. */
static void read_room()
{
    struct stat st;
    char text[ROOM_FILE_MAX + 1];
    room_status r;
    int fd = open_game_file(ROOM_FILE_NAME, &st);
    ssize_t n = fd == -1 ? -1 : pread(fd, text, sizeof text, 0);
    if (fd != -1)
        close(fd);
    if (n < 0 || parse_room_status(text, static_cast<size_t>(n), &r) != 0) {
        data.room_live = 0;
        room_read_once = 1;
        return;
    }
    int first = !room_read_once;
    room_read_once = 1;
    if (r.pid != counted_pid || r.asked < counted_asked || r.right < counted_right) {
        counted_pid = r.pid;
        counted_asked = first ? r.asked : 0;
        counted_right = first ? r.right : 0;
    }
    data.asked += r.asked - counted_asked;
    data.right += r.right - counted_right;
    counted_asked = r.asked;
    counted_right = r.right;
    data.room = r;
    data.room_live = r.pid <= INT_MAX && (kill(static_cast<pid_t>(r.pid), 0) == 0 || errno == EPERM);
}

/* Read what has been added to the record of play since the last pass, a
 * bounded piece of it; a file replaced (the daemon's compaction) or cut
 * short is read again from its start. */
static void read_log()
{
    struct stat st;
    int fd = open_game_file(SCORE_LOG_NAME, &st);
    if (fd == -1) {
        if (errno == ENOENT && log_read != 0) {
            data.log = score_log{};
            log_read = 0;
        }
        return;
    }
    if (st.st_dev != log_dev || st.st_ino != log_ino || st.st_size < log_read) {
        data.log = score_log{};
        log_read = 0;
        log_dev = st.st_dev;
        log_ino = st.st_ino;
    }
    static char piece[64 * 1024];
    for (size_t taken = 0; taken < LOG_PIECE_MAX && log_read < st.st_size;) {
        ssize_t n = pread(fd, piece, sizeof piece, log_read);
        if (n <= 0)
            break;
        score_log_feed(&data.log, piece, static_cast<size_t>(n));
        log_read += n;
        taken += static_cast<size_t>(n);
    }
    close(fd);
}

/* Read the top table when the score file has changed. */
static void read_tops_file()
{
    struct stat st;
    int fd = open_game_file(TOP_FILE_NAME, &st);
    if (fd == -1) {
        fill_placeholder_tops(data.tops);
        tops_size = -1;
        return;
    }
    if (st.st_size == tops_size && st.st_mtim.tv_sec == tops_mtime.tv_sec && st.st_mtim.tv_nsec == tops_mtime.tv_nsec) {
        close(fd);
        return;
    }
    FILE *fp = fdopen(fd, "rb");
    if (fp == nullptr) {
        close(fd);
        return;
    }
    read_tops(fp, data.tops);
    fclose(fp);
    tops_size = st.st_size;
    tops_mtime = st.st_mtim;
}

/* Count the players in the game, keeping the last day's counts. */
static void take_sample()
{
    data.samples.push_back(players_sample{static_cast<int64_t>(time(nullptr)), stats_players(data)});
    while (data.samples.size() > SAMPLES_KEPT)
        data.samples.pop_front();
}

/* Note the ways in of the callers on the lines now. */
static void note_ways()
{
    for (int n = 0; n < lines_count(); n++)
        if (line_at(n)->link.c != nullptr)
            data.ways_seen.insert(line_at(n)->link.c->kind);
}

/* Put the room as it stands now on the board. */
static void publish()
{
    read_log();
    read_tops_file();
    note_ways();
    board b;
    b.stats = stats_render_json(data, static_cast<int64_t>(time(nullptr)));
    b.metrics = stats_render_metrics(data);
    board_publish(b);
}

void stats_tick(int64_t now)
{
    if (!board_wanted())
        return;
    if (!started) {
        started = 1;
        for (const char *reason : {"per_address", "logins_per_address", "logins_per_network", "logins_at_once", "lines_busy"})
            board_count_refusal(reason, 0);
        fill_placeholder_tops(data.tops);
        next_status = next_publish = next_sample = now;
    }
    if (now >= next_status) {
        read_room();
        next_status = now + STATUS_MS;
    }
    /* The first count comes once the status file has been read. */
    if (now >= next_sample) {
        take_sample();
        next_sample += SAMPLE_MS;
        if (next_sample <= now)
            next_sample = now + SAMPLE_MS;
    }
    if (now >= next_publish) {
        publish();
        next_publish = now + PUBLISH_MS;
    }
}

int64_t stats_next()
{
    if (!board_wanted())
        return INT64_MAX;
    if (!started)
        return now_ms();
    return std::min(next_status, std::min(next_sample, next_publish));
}

const char *stats_refusal(const std::string &addr, const char **told)
{
    const char *why = limits_refusal(addr, told);
    if (why != nullptr)
        board_count_refusal(limits_refusal_kind(*told));
    return why;
}
