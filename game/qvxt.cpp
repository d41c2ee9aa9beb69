/*
 * qvxt.cpp - the daemon's start-up, the round loop that plays one question
 * after another on its timetable, and the dispatch of typed lines.
 */
#include "qvxt.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

/* The number in a cheat line follows these characters. */
static const int CHEAT_WORD_LENGTH = 5;

static const char gotit[] = "\x1b[31;1m%s GOT IT RIGHT FOR %d POINTS.\rThe answer is : %s\x1b[0m\r\r";
static const char I_gotit[] = "\x1b[31;1mYOU GOT IT!  %d POINTS ADDED TO YOUR SCORE!\x1b[0m\r\r";
static const char WANTS_SKIP[] = "%s wants to skip this question!\r";
static const char SKIP_TOO_SOON[] = "\x1b[0;1;33mThe next question is not shown yet: skip it once it is.\x1b[0m\r";
static const char TIME_UP[] = "\r\x1b[0;1;31mTIME IS UP FOR THIS QUESTION!\x1b[0m\r\r";
static const char ANSWER_WAS[] = "\x1b[0;1;33mThe answer was : \x1b[31;1m%s\x1b[0m\r\r";
static const char CHEAT_ON[] = "cheat now enabled.\r";
static const char CHEAT_OFF[] = "cheat now disabled.\r";
static const char GAME_CLOSED[] = "\r\x1b[0;1;31mNo question can be read now: TRIVIA is closed.\x1b[0m\r";

int cheat_enabled;
time_t (*game_clock_hook)();

/* The time in whole seconds by which the round loop runs: the system clock,
 * or the hook when one is set. */
time_t game_clock() { return game_clock_hook != nullptr ? game_clock_hook() : time(nullptr); }

/* Take the data directory, the last argument ("./" when there is none or it
 * is empty), into path with a final "/". Returns 0, or -1 with path left as
 * it was when the directory with the longest data file name behind it would
 * not fit a file name buffer. */
static int take_path(int argc, char **argv)
{
    const char *dir = argc > 1 && argv[argc - 1][0] != '\0' ? argv[argc - 1] : "./";
    size_t len = strlen(dir);
    size_t slash = dir[len - 1] != '/' ? 1 : 0;

    if (len + slash + DATA_NAME_MAX >= (size_t)PATH_SIZE)
        return -1;
    memcpy(path, dir, len);
    if (slash)
        path[len++] = '/';
    path[len] = '\0';
    return 0;
}

/* Give the starting line back after a failed start: unmark it, free its
 * record and wake its launcher, which returns the caller to the BBS. The
 * marks go first, so the woken launcher finds the line already free. */
static void release_starting_line()
{
    user[who].name[0] = '\0';
    player[who].name[0] = '\0';
    wakeup(user[who].pid);
}

/* Run the start-up: take the data directory, attach to the BBS, detach from
 * the launcher, read the settings and the score table, seed the question
 * walk, open the question file, admit the starting player and load the
 * actions. Returns 0, or -1 after a failed start has been reported to the
 * starting line and the line released; a score file that exists but cannot
 * be read fails the start, so that no game is played without its scores. A
 * BBS that does not run ends the process inside init. */
int start_game(int argc, char **argv)
{
    char name[PATH_SIZE];
    int path_ok = take_path(argc, argv);

    init();
    if (path_ok < 0) {
        send_lprintf("Data directory refused: longer than %d characters", PATH_SIZE - 1 - DATA_NAME_MAX);
        qprintf("\rError: data directory name too long..\r");
        release_starting_line();
        return -1;
    }
    if (make_daemon() < 0) {
        qprintf("\rError making daemon..\r");
        release_starting_line();
        return -1;
    }
    load_settings();
    if (local_init() < 0) {
        data_file_name(name, score_filename);
        qprintf("\rError reading %s\r", name);
        release_starting_line();
        return -1;
    }
    compact_score_log();
    srand((unsigned)(game_clock() & 0xFFFF));
    next_ques = rand();
    if (open_questions(name) < 0) {
        qprintf("\rError reading %s\r", name);
        release_starting_line();
        return -1;
    }
    for (int i = 0; i < NUM_PLAYERS; i++)
        player[i].name[0] = '\0';
    init_player();
    load_actions();
    return 0;
}

/* Lines 0 to numlines - 1 that have a player. */
static int players_in_game()
{
    int n = 0;

    for (int i = 0; i < numlines; i++)
        if (player[i].name[0] != '\0')
            n++;
    return n;
}

/* Points for a right answer: more players, more points. */
static int points_for(int players)
{
    if (players <= 2)
        return 1;
    if (players <= 5)
        return 2;
    return players <= 8 ? 3 : 4;
}

/* Score the right answer of the player on line who and end the question.
 * The room is shown the answer upper-cased, or with the lenient match as the
 * question file spells it, since the line that took it may be spelt
 * otherwise. */
static void score_answer()
{
    player_record *p = &player[who];
    int points = points_for(players_in_game());
    const char *shown = settings.answer_match == ANSWER_LENIENT ? answer_spelling : answer;

    p->score += (uint32_t)points;
    p->turn_score += (uint32_t)points;
    /* The pass's own reading of the clock: the timetable reads it once a
     * pass. */
    log_score(p->name, (uint32_t)points,
              clue_stage > 0 && pass_time > question_shown_at ? (uint32_t)(pass_time - question_shown_at) : 0,
              (uint32_t)question_on);
    answers_right++;
    room_changed();
    snprintf(out_text, OUT_TEXT_SIZE, gotit, p->name, points, shown);
    broadcast_shown(out_text, who, -1);
    snprintf(out_text, OUT_TEXT_SIZE, I_gotit, points);
    transmit(who, out_text);
    answered = 1;
}

/* Count the skip vote of the player on line who; when every player has
 * voted, the question ends after this pass. The votes for a question start
 * when it is shown: a skip before that, typed as the last one ended, would
 * otherwise count against a question nobody has seen, so it only gets a
 * notice. */
static void skip_vote()
{
    if (clue_stage == 0) {
        transmit(who, SKIP_TOO_SOON);
        return;
    }
    snprintf(out_text, OUT_TEXT_SIZE, WANTS_SKIP, player[who].name);
    my_broadcast(out_text, who, -1);
    skip_votes[who] = 1;
    for (int i = 0; i < numlines; i++)
        if (player[i].name[0] != '\0' && !skip_votes[i])
            return;
    clue_stage = ENDED_STAGE;
}

/* The number of a cheat line, read as atoi reads it, kept to the int range
 * and stored as its 32-bit pattern, so -1 is the largest score. */
static uint32_t cheat_value(const char *digits)
{
    long v = strtol(digits, nullptr, 10);

    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    return (uint32_t)(int32_t)v;
}

/* Whether line is word, letters in any case. */
static int is(const char *line, const char *word) { return strcasecmp(line, word) == 0; }

/* Whether line begins with prefix, letters in any case. */
static int begins(const char *line, const char *prefix) { return strncasecmp(line, prefix, strlen(prefix)) == 0; }

/* Hand the typed line in buf, from the player on line who, to the first
 * handler whose test it meets. */
void handle_line()
{
    int by_operator = is(player[who].name, settings.operator_name);

    if (answer_taken(buf)) {
        score_answer();
    } else if (is(buf, "skip")) {
        skip_vote();
    } else if (is(buf, "exit") || is(buf, "quit")) {
        quit_();
    } else if (is(buf, "score")) {
        score_();
        show_players();
    } else if (is(buf, "list")) {
        show_players();
    } else if (begins(buf, ".act ")) {
        act_();
    } else if (is(buf, "top")) {
        topscore_();
        show_players();
    } else if (begins(buf, "echo")) {
        echo_();
    } else if (is(buf, "action")) {
        show_actions_();
        show_players();
    } else if (is(buf, "help") || is(buf, "?")) {
        help_();
        show_players();
    } else if (is(buf, "allowcheat") && by_operator) {
        transmit(who, CHEAT_ON);
        cheat_enabled = 1;
    } else if (is(buf, "nocheat") && by_operator) {
        transmit(who, CHEAT_OFF);
        cheat_enabled = 0;
    } else if (begins(buf, "cheat") && cheat_enabled) {
        player[who].score = cheat_value(buf + CHEAT_WORD_LENGTH);
        score_();
        topscore_();
    } else if (buf[0] == '/') {
        text = buf + 1;
        whisper_();
    } else if (check_action(buf) == 0) {
        text = buf;
        say_();
    }
}

/* Play one question: take it, show it and its clues on the timetable while
 * handling one typed line per pass, until it is answered, skipped by every
 * player or its time is up. Returns 0, or -1 (nothing shown) when no
 * question of the file can be read. Ends the process inside the poll when no
 * line plays any more. */
int run_question()
{
    for (int i = 0; i < numlines; i++)
        skip_votes[i] = 0;
    question_on = 0;
    if (get_question() < 0)
        return -1;
    question_on = next_ques + 1;
    questions_asked++;
    room_changed();
    next_display = game_clock() + FIRST_DISPLAY_DELAY;
    clue_stage = 0;
    answered = 0;
    while (clue_stage <= LAST_STAGE && !answered) {
        time_t now = game_clock();
        pass_time = now;
        if (now >= next_display) {
            if (clue_stage == 0)
                question_shown_at = now;
            if (clue_stage <= LAST_DISPLAY)
                display_question(clue_stage);
            clue_stage++;
            next_display = now + CLUE_INTERVAL;
        }
        if (getstring(buf) == 0)
            relinq();
        else
            handle_line();
        room_flush(now);
    }
    if (!answered) {
        my_broadcast(TIME_UP, -1, -1);
        if (settings.reveal_answer) {
            snprintf(out_text, OUT_TEXT_SIZE, ANSWER_WAS, answer_spelling);
            broadcast_shown(out_text, -1, -1);
        }
    }
    return 0;
}

/* Close the game when the questions cannot be read: log it, tell every
 * player, let each leave as on "quit" (saved, released, launcher woken) and
 * close the question file. */
void end_game()
{
    send_lprintf("No question of %s%s can be read: the game is closed", path, filename);
    my_broadcast(GAME_CLOSED, -1, -1);
    for (int i = 0; i < numlines; i++) {
        if (player[i].name[0] != '\0') {
            who = i;
            quit_();
        }
    }
    close_questions();
}

/* The daemon: start up, then play questions for as long as anybody plays.
 * Returns 1 when the start fails or the questions cannot be read; the
 * process ends with status 0 inside the poll when the last player has gone. */
int qvxt_main(int argc, char **argv)
{
    if (start_game(argc, argv) < 0)
        return 1;
    while (run_question() == 0) {
    }
    end_game();
    return 1;
}
