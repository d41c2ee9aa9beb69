/*
 * round.cpp - the state of the question in play, which the round loop
 * drives and the roster reads: how far its timetable has gone, whether it is
 * answered, the players' skip votes, and the showing of it to a late joiner.
 */
#include "qvxt.h"

int skip_votes[NUM_PLAYERS];
time_t pass_time;
int clue_stage;
time_t next_display;
int answered;

/* Show the player on line who the question on show, as its last display
 * showed it, the clues uncovered so far included; nothing before the
 * question is shown or once it has ended. */
void catch_up_player()
{
    if (clue_stage >= 1 && clue_stage <= LAST_STAGE && !answered)
        show_display(who, clue_stage - 1);
}
