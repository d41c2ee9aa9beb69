/*
 * questions.cpp - the question bank: the open question file, the walk
 * through it, and the display of a question and its clues.
 */
#include "qvxt.h"

#include "utf8.h"

#include <cstdlib>
#include <cstring>

static const char MASK_OPEN[] = "\x1b[31;1m\r";
static const char MASK_CLOSE[] = "\x1b[0m\r";

const char *filename = "qvxt.dat";
FILE *infp;
int count;
int next_ques;
question_index_entry idx;
char question[QUESTION_MAX];
char answer[ANSWER_MAX];
char answer_spelling[ANSWER_MAX]; /* the answer as the question file spells it */
char disp_answer[ANSWER_MAX];

/* Size of the open question file; every read is checked against it. */
static long bank_size;

/* Open the question file of the data directory into infp and read count.
 * name (PATH_SIZE bytes) gets the composed file name. Returns 0, or -1 when
 * the name does not fit, the file cannot be opened, or its count is below 1
 * or cannot be read; infp is then null. */
int open_questions(char *name)
{
    if (data_file_name(name, filename) < 0)
        return -1;
    infp = fopen(name, "rb");
    if (infp == nullptr)
        return -1;
    if (read_bank_count(infp, &bank_size, &count) != BANK_OK) {
        fclose(infp);
        infp = nullptr;
        count = 0;
        return -1;
    }
    return 0;
}

/* Close the question file, when it is open. */
void close_questions()
{
    if (infp != nullptr)
        fclose(infp);
    infp = nullptr;
}

/* Load question n into the two buffers (QUESTION_MAX and ANSWER_MAX bytes),
 * descrambled, the answer upper-cased; answer_spelling keeps the answer as
 * the file spells it, for the players to be shown. Returns BANK_OK, or the
 * fault of a damaged question, in which case all three texts are empty. */
int readfile(int n, char *question_out, char *answer_out)
{
    int status = read_bank_question(infp, bank_size, n, &idx, question_out, answer_out);

    strcpy(answer_spelling, answer_out);
    if (status == BANK_OK)
        strupr(answer_out);
    return status;
}

/* Step next_ques along the walk and load that question into question and
 * answer. A damaged question is logged to the BBS and the walk goes on.
 * Returns 0, or -1 when no question of a whole round (every question once)
 * can be read; question and answer are then empty. */
int get_question()
{
    char line[200];
    for (int i = 0; i < count; i++) {
        next_ques = next_in_walk(next_ques, count);
        int status = readfile(next_ques, question, answer);
        if (status == BANK_OK)
            return 0;
        snprintf(line, sizeof line, "Question %d of %s skipped: %s", next_ques + 1, filename,
                 bank_status_text(status));
        send_bbslog(line);
    }
    return -1;
}

/* The answer as its mask counts it: one character is a code point with the
 * combining marks that follow it, or a byte that is not UTF-8. The mask
 * shows a hidden character as one "." and an uncovered one as it stands in
 * answer. */
static int mask_length;                          /* characters of the answer */
static unsigned char mask_start[ANSWER_MAX + 1]; /* where each begins in answer; the last entry is its end */
static char mask_hidden[ANSWER_MAX];             /* 1 while the mask hides the character */
static_assert(ANSWER_MAX <= 256, "an offset in the answer fits a byte");

/* Whether character i of the mask shows as ".": hidden, or itself a "." (a
 * clue may pick it and uncover nothing visible). */
static int shows_dot(int i)
{
    return mask_hidden[i] || (mask_start[i + 1] - mask_start[i] == 1 && answer[mask_start[i]] == '.');
}

/* Write the mask as it stands into disp_answer. */
static void put_mask()
{
    size_t used = 0;

    for (int i = 0; i < mask_length; i++) {
        if (mask_hidden[i]) {
            disp_answer[used++] = '.';
            continue;
        }
        size_t len = (size_t)(mask_start[i + 1] - mask_start[i]);
        memcpy(disp_answer + used, answer + mask_start[i], len);
        used += len;
    }
    disp_answer[used] = '\0';
}

/* Build a fresh mask of answer: its letters and digits of every script
 * hidden, everything else shown. */
static void new_mask()
{
    size_t n = strlen(answer), at = 0;

    mask_length = 0;
    while (at < n) {
        uint32_t c;
        int len = utf8_decode(answer + at, n - at, &c);
        mask_start[mask_length] = (unsigned char)at;
        mask_hidden[mask_length] = len > 0 && is_masked(c);
        mask_length++;
        at += len > 0 ? (size_t)len : 1;
        while (at < n && (len = utf8_decode(answer + at, n - at, &c)) > 0 && is_combining_mark(c))
            at += (size_t)len;
    }
    mask_start[mask_length] = (unsigned char)n;
    put_mask();
}

/* Uncover one random "." among the first candidates characters of the mask;
 * when none is left the mask stays as it is. */
static void uncover_one(int candidates)
{
    int p, any = 0;

    for (int i = 0; i < candidates; i++)
        any = any || shows_dot(i);
    if (!any)
        return;
    do
        p = rand() % candidates;
    while (!shows_dot(p));
    mask_hidden[p] = 0;
    put_mask();
}

/* Compose in out_text the display of stage: the question's header (stage 0)
 * or the header of clue stage, the question and the mask as it stands. */
static void compose_display(int stage)
{
    int n;

    if (stage == 0)
        n = snprintf(out_text, OUT_TEXT_SIZE, "%c\r\r\x1b[0;1;33mNEXT QUESTION :\r", 7);
    else
        n = snprintf(out_text, OUT_TEXT_SIZE, "\r\x1b[0;1;33mCLUE \x1b[0;1;31m#\x1b[33m%d\r", stage);
    /* The mask always shows: a question too long for the rest is cut. */
    int room = OUT_TEXT_SIZE - 1 - n - (int)(strlen(MASK_OPEN) + strlen(disp_answer) + strlen(MASK_CLOSE));
    snprintf(out_text + n, (size_t)(OUT_TEXT_SIZE - n), "%.*s%s%s%s", room, question, MASK_OPEN, disp_answer,
             MASK_CLOSE);
}

/* Show every player the question with a fresh mask (stage 0) or clue number
 * stage (1 to 3), which may uncover one more character of the mask; a clue
 * never uncovers the last character. */
void display_question(int stage)
{
    if (stage == 0)
        new_mask();
    else if (stage < mask_length - 1)
        uncover_one(mask_length - 1);
    compose_display(stage);
    broadcast_shown(out_text, -1, -1);
}

/* Send line alone the display of stage again, with the mask as it stands:
 * nothing is uncovered and nobody else is sent anything. */
void show_display(int line, int stage)
{
    compose_display(stage);
    transmit_shown(line, out_text);
}
