/*
 * scores.cpp - the score file qvxt.top: the top-20 table, the saved score of
 * every player who has left, and the two score displays.
 */
#include "qvxt.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

const char *score_filename = TOP_FILE_NAME;

static const char TOP_SCORE_HEADER[] =
    "\r\r\x1b[0;1;33mThe top \x1b[31m20\x1b[33m scores so far are\x1b[31m :\r"
    "\x1b[33mRANK SCORE NAME                     RANK SCORE NAME\r"
    "\x1b[31m==== ===== ====================     ==== ===== ====================\x1b[0m\r";
static const char NOT_SAVED[] = "\r\x1b[0;1;31mYour score could not be saved.\x1b[0m\r";

/* Rows of the table as shown: ranks 1 to 10 left, 11 to 20 right. */
static const int TOP_ROWS = TOP_COUNT / 2;

/* The merge's work list: the table, one entry per line, and the empty end. */
static const int WORK_TOPS_SIZE = TOP_COUNT + MAX_LINES + 1;

top_entry tops[TOP_COUNT];

/* Open the score file with mode; name (PATH_SIZE bytes) gets its name.
 * Returns the stream, or null with errno set when it cannot be opened or
 * its name does not fit. */
static FILE *open_score_file(const char *mode, char *name)
{
    if (data_file_name(name, score_filename) < 0) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return fopen(name, mode);
}

/* Write n bytes at offset through the descriptor, the whole of them. Returns
 * 0, or -1 with errno set. */
static int write_all_at(int fd, const unsigned char *bytes, size_t n, off_t offset)
{
    while (n > 0) {
        ssize_t done = pwrite(fd, bytes, n, offset);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return -1;
        bytes += done;
        n -= (size_t)done;
        offset += done;
    }
    return 0;
}

/* Write n bytes (at most the table's size) at offset of the score file open
 * in fp for reading and writing. A write that fails, as on a full disk, is
 * undone: the bytes it covered get their old content back and the file its
 * old length, so no partial record is left behind. Returns 0, or -1 with
 * errno set. */
static int write_score_bytes(FILE *fp, off_t offset, const unsigned char *bytes, size_t n)
{
    unsigned char old[TOP_TABLE_SIZE];
    int fd = fileno(fp);
    struct stat st;
    ssize_t had;
    int saved;

    if (n > sizeof old) {
        errno = EINVAL;
        return -1;
    }
    if (fstat(fd, &st) != 0 || (had = pread(fd, old, n, offset)) < 0)
        return -1;
    if (write_all_at(fd, bytes, n, offset) == 0)
        return 0;
    saved = errno;
    if (write_all_at(fd, old, (size_t)had, offset) != 0 || ftruncate(fd, st.st_size) != 0)
        send_lprintf("Score file not put back after a failed write: %s", strerror(errno));
    errno = saved;
    return -1;
}

/* Load the table from the score file. When there is none, create it with 20
 * placeholder entries; a file that cannot be created leaves the table in
 * memory only, and one whose writing fails is removed again and logged.
 * Returns 0, or -1 when the file exists but cannot be read: that is logged
 * to the BBS and the file left as it is, so no saved score is lost. */
int local_init()
{
    char name[PATH_SIZE];
    unsigned char table[TOP_TABLE_SIZE];
    FILE *fp = open_score_file("rb", name);

    if (fp != nullptr) {
        read_tops(fp, tops);
        int failed = ferror(fp), err = errno;
        fclose(fp);
        if (!failed)
            return 0;
        send_lprintf("Score file %.400s cannot be read: %s", name, strerror(err));
        return -1;
    }
    if (errno != ENOENT) {
        send_lprintf("Score file %.400s cannot be read: %s", name, strerror(errno));
        return -1;
    }
    fill_placeholder_tops(tops);
    fp = open_score_file("wb+x", name);
    if (fp == nullptr)
        return 0;
    put_tops(table, tops);
    if (write_score_bytes(fp, 0, table, sizeof table) < 0) {
        int err = errno;
        fclose(fp);
        unlink(name);
        send_lprintf("Score file %.400s not created: %s", name, strerror(err));
        return 0;
    }
    fclose(fp);
    return 0;
}

/* Order two top entries by score, the highest first. */
int tops_compare(const void *a, const void *b)
{
    uint32_t sa = static_cast<const top_entry *>(a)->score;
    uint32_t sb = static_cast<const top_entry *>(b)->score;

    if (sb > sa)
        return 1;
    return sb == sa ? 0 : -1;
}

/* The order of the merge's sort; being stable, it keeps entries already in
 * the table ahead of newcomers with the same score. */
static bool tops_before(const top_entry &a, const top_entry &b)
{
    return tops_compare(&a, &b) < 0;
}

/* Merge every current player's total into the table, names compared without
 * regard to case, and write the table at the head of the score file; a file
 * that cannot be opened is passed over. Returns 0, or -1 when the write
 * failed: the file is left as it was and the fault logged. */
int update_tops()
{
    top_entry work_tops[WORK_TOPS_SIZE];
    unsigned char table[TOP_TABLE_SIZE];
    char name[PATH_SIZE];
    int end, i, j, status = 0;

    memset(work_tops, 0, sizeof work_tops);
    memcpy(work_tops, tops, sizeof tops);
    for (end = 0; work_tops[end].name[0] != '\0'; end++) {
    }
    for (i = 0; i < numlines; i++) {
        if (player[i].name[0] == '\0')
            continue;
        for (j = 0; j < end && strcasecmp(work_tops[j].name, player[i].name) != 0; j++) {
        }
        /* The entry takes the name as the player spells it now. */
        memcpy(work_tops[j].name, player[i].name, PLAYER_NAME_SIZE);
        if (j == end) {
            while (work_tops[end].name[0] != '\0')
                end++;
        }
        work_tops[j].score = player[i].score;
    }
    std::stable_sort(work_tops, work_tops + end, tops_before);
    memcpy(tops, work_tops, sizeof tops);

    FILE *fp = open_score_file("r+b", name);
    if (fp != nullptr) {
        put_tops(table, tops);
        if (write_score_bytes(fp, 0, table, sizeof table) < 0) {
            send_lprintf("Top table not saved in %.400s: %s", name, strerror(errno));
            status = -1;
        }
        fclose(fp);
    }
    return status;
}

/* Copy name into dst (TOP_NAME_SIZE bytes) without its control characters:
 * a damaged score file must not drive the players' terminals. */
static const char *shown_name(const char *name, char *dst)
{
    char *out = dst;

    for (const char *p = name; *p != '\0'; p++)
        if (!is_name_control((unsigned char)*p))
            *out++ = *p;
    *out = '\0';
    return dst;
}

/* Merge, then show the table to line who. Returns update_tops's result. */
int show_tops()
{
    char left_name[TOP_NAME_SIZE], right_name[TOP_NAME_SIZE];
    int status = update_tops();

    transmit(who, TOP_SCORE_HEADER);
    for (int r = 1; r <= TOP_ROWS; r++) {
        const top_entry *left = &tops[r - 1], *right = &tops[r - 1 + TOP_ROWS];
        qnprintf(who, " \x1b[0;1;31m%2d. \x1b[33m%-5u %-26s", r, left->score, shown_name(left->name, left_name));
        qnprintf(who, "\x1b[31m%2d. \x1b[33m%-5u %s\x1b[0m\r", r + TOP_ROWS, right->score,
                 shown_name(right->name, right_name));
    }
    return status;
}

/* Merge, then show the table to line who, and tell them when it could not be
 * saved. */
void topscore_()
{
    if (show_tops() < 0)
        tell_not_saved();
}

/* Tell the player on line who that their score could not be saved. */
void tell_not_saved() { transmit(who, NOT_SAVED); }

/* Show the player on line who their total and this visit's points. */
void score_()
{
    snprintf(cb, CB_SIZE,
             "\r\r\x1b[0;1;33mYour current score is \x1b[31m%u\x1b[33m. You have scored \x1b[31m%u\x1b[33m "
             "points this turn.\x1b[0m\r",
             player[who].score, player[who].turn_score);
    transmit(who, cb);
}

/* The saved score of name: its table entry, else (or when that is 0) its
 * record in the score file, compared without regard to case. Returns 0 for
 * a name found nowhere or when the file cannot be read. */
uint32_t lookup_saved_score(const char *name)
{
    char file[PATH_SIZE];
    score_record r;
    uint32_t score = 0;
    int got;
    FILE *fp;

    for (int i = 0; i < TOP_COUNT; i++) {
        if (strcasecmp(tops[i].name, name) == 0) {
            score = tops[i].score;
            break;
        }
    }
    if (score != 0 || (fp = open_score_file("rb", file)) == nullptr)
        return score;
    /* A record whose name lacks its terminator still counts, cut to 31. */
    if (fseek(fp, TOP_TABLE_SIZE, SEEK_SET) == 0) {
        while ((got = read_score_record(fp, &r)) == SCORE_RECORD_SIZE || got < 0) {
            if (strcasecmp(r.name, name) == 0) {
                score = r.score;
                break;
            }
        }
    }
    fclose(fp);
    return score;
}

/* Save score as name's total in the score file: over the record that holds
 * the name in any case, else at the end, over a trailing partial record if
 * there is one. A file that cannot be opened saves nothing. Returns 0, or -1
 * when the write failed: the file is left as it was and the fault logged. */
int store_saved_score(const char *name, uint32_t score)
{
    unsigned char bytes[SCORE_RECORD_SIZE];
    char file[PATH_SIZE];
    score_record r;
    long p = TOP_TABLE_SIZE;
    int got, status = 0;
    FILE *fp = open_score_file("r+b", file);

    if (fp == nullptr)
        return 0;
    if (fseek(fp, p, SEEK_SET) == 0) {
        while ((got = read_score_record(fp, &r)) == SCORE_RECORD_SIZE || got < 0) {
            if (strcasecmp(r.name, name) == 0)
                break;
            p += SCORE_RECORD_SIZE;
        }
    }
    memset(&r, 0, sizeof r);
    memcpy(r.name, name, strnlen(name, PLAYER_NAME_SIZE - 1));
    r.score = score;
    put_score_record(bytes, &r);
    if (write_score_bytes(fp, p, bytes, sizeof bytes) < 0) {
        send_lprintf("Score of %s not saved in %.400s: %s", name, file, strerror(errno));
        status = -1;
    }
    fclose(fp);
    return status;
}
