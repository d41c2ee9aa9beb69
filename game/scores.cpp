/*
 * scores.cpp - the score file qvxt.top: the top-20 table, the saved score of
 * every player who has left, and the two score displays.
 */
#include "qvxt.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

static const char SCORE_FILE[] = "qvxt.top";

static const char TOP_SCORE_HEADER[] =
    "\r\r\x1b[0;1;33mThe top \x1b[31m20\x1b[33m scores so far are\x1b[31m :\r"
    "\x1b[33mRANK SCORE NAME                     RANK SCORE NAME\r"
    "\x1b[31m==== ===== ====================     ==== ===== ====================\x1b[0m\r";

/* Rows of the table as shown: ranks 1 to 10 left, 11 to 20 right. */
static const int TOP_ROWS = TOP_COUNT / 2;

/* The merge's work list: the table, one entry per line, and the empty end. */
static const int WORK_TOPS_SIZE = TOP_COUNT + MAX_LINES + 1;

top_entry tops[TOP_COUNT];

/* Open the score file with mode. Returns the stream, or null when it cannot
 * be opened or its name does not fit. */
static FILE *open_score_file(const char *mode)
{
    char name[PATH_SIZE];

    if (data_file_name(name, SCORE_FILE) < 0)
        return nullptr;
    return fopen(name, mode);
}

/* Load the table from the score file; when there is none, create it with 20
 * placeholder entries. A file that cannot be created leaves the table in
 * memory only. */
void local_init()
{
    FILE *fp = open_score_file("rb");

    if (fp != nullptr) {
        read_tops(fp, tops);
        fclose(fp);
        return;
    }
    fill_placeholder_tops(tops);
    fp = open_score_file("wb");
    if (fp != nullptr) {
        write_tops(fp, tops);
        fclose(fp);
    }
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

/* Merge every current player's total into the table and write the table at
 * the head of the score file; a file that cannot be opened is passed over. */
void update_tops()
{
    top_entry work_tops[WORK_TOPS_SIZE];
    int end, i, j;

    memset(work_tops, 0, sizeof work_tops);
    memcpy(work_tops, tops, sizeof tops);
    for (end = 0; work_tops[end].name[0] != '\0'; end++) {
    }
    for (i = 0; i < numlines; i++) {
        if (player[i].name[0] == '\0')
            continue;
        for (j = 0; j < end && strcmp(work_tops[j].name, player[i].name) != 0; j++) {
        }
        if (j == end) {
            memcpy(work_tops[end].name, player[i].name, PLAYER_NAME_SIZE);
            while (work_tops[end].name[0] != '\0')
                end++;
        }
        work_tops[j].score = player[i].score;
    }
    std::stable_sort(work_tops, work_tops + end, tops_before);
    memcpy(tops, work_tops, sizeof tops);

    FILE *fp = open_score_file("r+b");
    if (fp != nullptr) {
        write_tops(fp, tops);
        fclose(fp);
    }
}

/* Merge, then show the table to line who. */
void topscore_()
{
    update_tops();
    transmit(who, TOP_SCORE_HEADER);
    for (int r = 1; r <= TOP_ROWS; r++) {
        const top_entry *left = &tops[r - 1], *right = &tops[r - 1 + TOP_ROWS];
        qnprintf(who, " \x1b[0;1;31m%2d. \x1b[33m%-5u %-26s", r, left->score, left->name);
        qnprintf(who, "\x1b[31m%2d. \x1b[33m%-5u %s\x1b[0m\r", r + TOP_ROWS, right->score, right->name);
    }
}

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
    if (score != 0 || (fp = open_score_file("rb")) == nullptr)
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
 * there is one. A file that cannot be opened saves nothing. */
void store_saved_score(const char *name, uint32_t score)
{
    unsigned char bytes[SCORE_RECORD_SIZE];
    score_record r;
    long p = TOP_TABLE_SIZE;
    int got;
    FILE *fp = open_score_file("r+b");

    if (fp == nullptr)
        return;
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
    if (fseek(fp, p, SEEK_SET) == 0)
        fwrite(bytes, 1, sizeof bytes, fp);
    fclose(fp);
}
