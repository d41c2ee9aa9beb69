/*
 * qvxt.h - the trivia daemon: its shared globals and its handlers, grouped
 * by the file that defines them.
 */
#ifndef QVXT_H
#define QVXT_H

#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "bankfile.h"
#include "cfgfile.h"
#include "door.h"
#include "topfile.h"

/* One player record per line slot, and one spare. */
constexpr int NUM_PLAYERS = MAX_LINES + 1;

/* A player's name: at most 31 characters and the NUL. */
constexpr int PLAYER_NAME_SIZE = 32;
static_assert(PLAYER_NAME_SIZE == TOP_NAME_SIZE, "a player's name fills a score file name");

/* The shared text buffers. */
constexpr int PATH_SIZE = PATH_MAX; /* the data directory, and every composed file name */
constexpr int DATA_NAME_MAX = 14;   /* the longest data file name: scores.log.tmp, the record of play's temporary file */
constexpr int BUF_SIZE = 1024;      /* the typed line being handled */
constexpr int TYPED_MAX = 999;      /* characters kept of a typed line */
constexpr int OUT_TEXT_SIZE = 4096;
constexpr int CB_SIZE = 1000;
constexpr int CB2_SIZE = 100;

/* The daemon's record of the player on one line. The record is in use
 * exactly when name[0] is not NUL. */
struct player_record {
    char name[PLAYER_NAME_SIZE];
    uint32_t score;      /* running total, saved between visits */
    uint32_t turn_score; /* points of this visit */
    int32_t echo;        /* 1 when the player's own chat lines come back */
};

/* globals.cpp */
extern char path[PATH_SIZE];
extern char buf[BUF_SIZE];
extern char *text;
extern char out_text[OUT_TEXT_SIZE];
extern char cb[CB_SIZE];
extern char cb2[CB2_SIZE];
int data_file_name(char *dst, const char *name);

/* questions.cpp */
extern const char *filename;
extern FILE *infp;
extern int count;
extern int next_ques;
extern question_index_entry idx;
extern char question[QUESTION_MAX];
extern char answer[ANSWER_MAX];
extern char answer_spelling[ANSWER_MAX];
extern char disp_answer[ANSWER_MAX];
int open_questions(char *name);
int readfile(int n, char *question_out, char *answer_out);
int get_question();
void close_questions();
void display_question(int stage);
void show_display(int line, int stage);

/* roster.cpp */
extern player_record player[NUM_PLAYERS];
int getstring(char *dst);
void init_player();
void quit_();
void my_broadcast(const char *message, int except1, int except2);
void transmit_shown(int line, const char *message);
void broadcast_shown(const char *message, int except1, int except2);
void show_players();

/* scores.cpp */
extern const char *score_filename;
extern top_entry tops[TOP_COUNT];
int local_init();
int update_tops();
int tops_compare(const void *a, const void *b);
int show_tops();
void topscore_();
void tell_not_saved();
void score_();
uint32_t lookup_saved_score(const char *name);
int store_saved_score(const char *name, uint32_t score);

/* room.cpp */
extern int questions_asked; /* since the daemon started */
extern int answers_right;
extern int question_on;          /* the number in the bank of the question in play, 0 for none */
extern time_t question_shown_at; /* when it was first shown */
void log_score(const char *name, uint32_t points, uint32_t seconds, uint32_t question);
void compact_score_log();
void room_changed();
void room_flush(time_t now);

/* round.cpp */

/* The timetable of a question, in seconds of the game clock, and its stages. */
constexpr int FIRST_DISPLAY_DELAY = 4; /* from taking the question to showing it */
constexpr int CLUE_INTERVAL = 15;      /* from one display to the next */
constexpr int LAST_DISPLAY = 3;        /* stages 0 to 3 show the question and clues 1 to 3 */
constexpr int LAST_STAGE = 4;          /* the stage after clue 3, which only waits */
constexpr int ENDED_STAGE = 5;         /* set by a full skip vote: the question ends */

extern int skip_votes[NUM_PLAYERS];
extern time_t pass_time; /* the game clock as the round loop's pass read it */
extern int clue_stage;
extern time_t next_display;
extern int answered;
void catch_up_player();

/* qvxt.cpp */
extern int cheat_enabled;
extern time_t (*game_clock_hook)();
time_t game_clock();
int start_game(int argc, char **argv);
int run_question();
void handle_line();
void end_game();
int qvxt_main(int argc, char **argv);

/* chat.cpp */
void say_();
int whisper_();
void act_();
void echo_();
void help_();

/* actions.cpp */

/* One action command, as the action file gives it: the keyword and the five
 * texts, the last four of them with their "\r". */
struct action_entry {
    action_entry *next;    /* the action that stands before this one in the file */
    char *keyword;
    char *solo_actor_text; /* sent as it stands */
    char *solo_room_text;  /* format: the actor */
    char *target_text;     /* format: the actor */
    char *actor_text;      /* format: the target */
    char *room_text;       /* format: the actor, then the target */
};
extern action_entry *action;
void load_actions();
int readactfile(FILE *fp, char *dst, int size);
int check_action(const char *line);
void show_actions_();

/* letters.cpp */

/* The simple case folding of code point c: c itself when it has none. */
uint32_t fold_case(uint32_t c);

/* The ASCII letters (one or two, NUL-terminated, in letters[3]) of the Latin
 * letter with marks c, in its case: e for é, U for Ü, ss for ß. Returns how
 * many, or 0 when c is not such a letter. */
int latin_base(uint32_t c, char *letters);

/* Whether c is a combining mark, which belongs to the character before it. */
int is_combining_mark(uint32_t c);

/* The ASCII character a typographic space, dash, quote or ellipsis stands
 * for, or 0. */
char plain_punctuation(uint32_t c);

/* Whether a mask hides c: a letter or digit of any script. */
int is_masked(uint32_t c);

/* text for a terminal that shows ASCII only, into out (size bytes, NUL
 * included; text's length plus one always suffices): Latin letters with
 * marks as their base letters, typographic punctuation as ASCII, marks
 * written apart left out, and every other character, or byte that is not
 * UTF-8, as "?". Returns the length. */
int ascii_form(const char *text, char *out, size_t size);

/* match.cpp */

/* Room for a folded answer: "&" folds to three letters. */
constexpr int FOLD_MAX = 3 * ANSWER_MAX;

/* Fold text as the lenient match compares it into out (room code points):
 * letters as fold_case and latin_base give them, a leading "the", "a" or
 * "an" left out when more follows, "&" as "and", and spaces and . , ' " - :
 * ; ! ? left out, but for a decimal point between digits and a minus sign
 * before a number. Returns the count, or -1 when it does not fit. */
int fold_answer(const char *text, uint32_t *out, int room);

/* Whether typed is answer_text by the lenient match: the two folded alike,
 * or, for an answer of 6 or more folded characters that is not a number,
 * one slip apart (a character left out, added or changed, or two neighbours
 * swapped, none of them a digit). An answer that folds to nothing is
 * matched exactly, letter case aside. */
int lenient_match(const char *answer_text, const char *typed);

/* Whether typed takes the question on show, by the answer_match setting. */
int answer_taken(const char *typed);

/* settings.cpp */
extern qvxt_cfg settings;
void load_settings();

#endif
