/*
 * questions.cpp - the question bank: the open question file, the walk
 * through it, and the display of a question and its clues.
 */
#include "qvxt.h"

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

/* Whether c counts as a letter or digit of an answer; the daemon sets no
 * locale, and a mask hides ASCII letters and digits only. */
static int is_hidden_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

/* Build a fresh mask of answer in disp_answer. */
static void new_mask()
{
    size_t i;

    for (i = 0; answer[i] != '\0'; i++)
        disp_answer[i] = is_hidden_char(answer[i]) ? '.' : answer[i];
    disp_answer[i] = '\0';
}

/* Uncover one random "." among the first candidates positions of the mask;
 * when none is left the mask stays as it is. */
static void uncover_one(int candidates)
{
    int p;

    if (memchr(disp_answer, '.', (size_t)candidates) == nullptr)
        return;
    do
        p = rand() % candidates;
    while (disp_answer[p] != '.');
    disp_answer[p] = answer[p];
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
 * stage (1 to 3), which may uncover one more character of the mask. */
void display_question(int stage)
{
    int len = (int)strlen(answer);

    if (stage == 0)
        new_mask();
    else if (stage < len - 1)
        uncover_one(len - 1);
    compose_display(stage);
    my_broadcast(out_text, -1, -1);
}

/* Send line alone the display of stage again, with the mask as it stands:
 * nothing is uncovered and nobody else is sent anything. */
void show_display(int line, int stage)
{
    compose_display(stage);
    transmit(line, out_text);
}
