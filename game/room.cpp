/*
 * room.cpp - what the daemon tells others of its room: one line in the
 * record of play scores.log for every scored answer, the compaction of that
 * record when the daemon starts, and the status file qvxt.room, which says
 * who plays and which question is on, replaced whole whenever that changes.
 */
#include "qvxt.h"

#include "atomic_file.h"
#include "roomfile.h"
#include "scorelog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof "scores.log.tmp" - 1 <= DATA_NAME_MAX,
              "the record of play and its temporary file fit behind the data directory");
static_assert(sizeof "qvxt.room.tmp" - 1 <= DATA_NAME_MAX,
              "the status file and its temporary file fit behind the data directory");

int questions_asked;
int answers_right;
int question_on;
time_t question_shown_at;

/* A failed append has been logged; the next one that works clears it. */
static int append_fault_logged;
/* The status has changed since it was last written, and when that was. */
static int room_pending;
static time_t room_written = -1;

/* Write the n bytes at p with one write(). Returns 0, or -1 with errno set;
 * a short write is taken back, so that no part of a line stays behind. */
static int append_once(int fd, const char *p, size_t n)
{
    struct stat st;
    ssize_t done;

    if (fstat(fd, &st) != 0)
        return -1;
    while ((done = write(fd, p, n)) < 0 && errno == EINTR) {
    }
    if (done == (ssize_t)n)
        return 0;
    int err = done < 0 ? errno : ENOSPC;
    if (done > 0 && ftruncate(fd, st.st_size) != 0)
        send_lprintf("A part of a line stays at the end of %s%s: %s", path, SCORE_LOG_NAME, strerror(errno));
    errno = err;
    return -1;
}

/* Add a line to the record of play for the answer of name. A failure is
 * logged once, until an append works again; play goes on either way. */
void log_score(const char *name, uint32_t points, uint32_t seconds, uint32_t question)
{
    char file[PATH_SIZE], line[SCORE_LINE_MAX];
    score_entry e{time(nullptr), name, points, seconds, question};
    int n = format_score_line(&e, line, sizeof line);
    int status = -1;

    if (n < 0)
        return;
    if (data_file_name(file, SCORE_LOG_NAME) < 0) {
        errno = ENAMETOOLONG;
    } else {
        int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            status = append_once(fd, line, (size_t)n);
            int err = errno;
            close(fd);
            errno = err;
        }
    }
    if (status == 0) {
        append_fault_logged = 0;
    } else if (!append_fault_logged) {
        send_lprintf("A score was not added to %.400s%s: %s (play goes on; this is logged once)", path,
                     SCORE_LOG_NAME, strerror(errno));
        append_fault_logged = 1;
    }
}

/* What compaction keeps: the whole lines of the last days it keeps. */
struct kept_lines {
    std::string text;
    long old, damaged;
};

/* The lines of the file's text that compaction keeps, from cutoff on. */
static kept_lines keep_recent(const std::string &all, int64_t cutoff)
{
    kept_lines k{"", 0, 0};
    score_log scratch{};
    size_t at = 0;

    for (size_t nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) {
        score_line line;
        size_t len = nl - at;
        if (len >= SCORE_LINE_MAX || parse_score_line(&scratch, all.data() + at, len, &line) != 0)
            k.damaged++;
        else if (line.when < cutoff)
            k.old++;
        else
            k.text.append(all, at, len + 1);
    }
    /* An unfinished last line is what a crash left in the middle of a
     * write: nothing to keep. */
    if (at < all.size())
        k.damaged++;
    return k;
}

/* Drop the lines older than SCORE_LOG_KEEP_DAYS from the record of play,
 * with the damaged ones, by replacing the file whole; a file with nothing
 * to drop is left as it is. A fault is logged and the file stays. */
void compact_score_log()
{
    char file[PATH_SIZE];
    std::string all;
    struct stat st;

    if (data_file_name(file, SCORE_LOG_NAME) < 0)
        return;
    int fd = open(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            send_lprintf("%.400s cannot be read: %s", file, strerror(errno));
        return;
    }
    char piece[65536];
    ssize_t n;
    while ((n = read(fd, piece, sizeof piece)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            all.append(piece, (size_t)n);
    int err = errno;
    int stat_ok = fstat(fd, &st) == 0;
    close(fd);
    if (n < 0 || !stat_ok) {
        send_lprintf("%.400s cannot be read: %s", file, strerror(err));
        return;
    }
    kept_lines k = keep_recent(all, (int64_t)time(nullptr) - (int64_t)SCORE_LOG_KEEP_DAYS * 86400);
    if (k.old == 0 && k.damaged == 0)
        return;
    if (atomic_write_text(AT_FDCWD, file, st.st_mode & 07777, 0, k.text.data(), k.text.size()) != 0) {
        send_lprintf("%.400s not compacted: %s", file, strerror(errno));
        return;
    }
    send_lprintf("%.400s compacted: %ld line%s older than %d days and %ld damaged dropped", file, k.old,
                 k.old == 1 ? "" : "s", SCORE_LOG_KEEP_DAYS, k.damaged);
}

/* Replace the status file with the room as it is at now. A fault is not
 * reported: the file only shows the room to the BBS, and the next change
 * writes it again. */
static void write_room(time_t now)
{
    char file[PATH_SIZE];
    room_status r{getpid(), question_on, questions_asked, answers_right, {}};

    for (int i = 0; i < numlines; i++)
        if (player[i].name[0] != '\0')
            r.lines.push_back(i);
    std::string text = format_room_status(r);
    room_written = now;
    room_pending = 0;
    if (data_file_name(file, ROOM_FILE_NAME) == 0)
        atomic_write_text(AT_FDCWD, file, 0644, 0, text.data(), text.size());
}

/* The room has changed: the round loop's next pass writes the status
 * file. */
void room_changed() { room_pending = 1; }

/* Write the status file when a change waits for it, at most once a second
 * of the game clock: a change in the second already written waits for the
 * next. now is the pass's reading of the clock. */
void room_flush(time_t now)
{
    if (room_pending && now != room_written)
        write_room(now);
}
