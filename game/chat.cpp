/*
 * chat.cpp - the room's teleconference: saying, whispering, acting, the echo
 * switch and the help screen.
 */
#include "qvxt.h"

#include <cstring>
#include <strings.h>

static const char SAYS[] = "\x1b[0;1;31m%s says : %s\x1b[0m\r";
static const char MESSAGE_SENT[] = "\x1b[0;1;33mMessage Sent.\x1b[0m\r";
static const char WHISPER_FROM[] = "\x1b[0;1;33mPrivate message from \x1b[31m%s \x1b[31m:\x1b[33m %s\x1b[0m\r";
static const char WHISPER_SENT[] = "\x1b[0;1;33mPrivate message sent to \x1b[31m%s\x1b[0m\r";
static const char NOT_IN_TRIVIA[] = "\x1b[0;1;33mThat person is not in \x1b[31mTRIVIA\x1b[33m now.\x1b[0m\r";
static const char ACTS[] = "\x1b[0;1;33mACT\x1b[31m*\x1b[33m %s %s\x1b[0m\r";
static const char HOW_TO_ACT[] = "\x1b[0;1;33mHow do you wish to act?\r\x1b[0m";
static const char ECHO_OFF[] = "\x1b[0;1;31mECHO\x1b[33m now disabled for you.\x1b[0m\r";
static const char ECHO_ON[] = "\x1b[0;1;31mECHO\x1b[33m turned on now.\x1b[0m\r";

/* How answers are matched, the first line of the help, by answer_match. */
static const char SPELLING_EXACT[] = "\x1b[0;1;33mSpelling must be exact, with punctuation.\r";
static const char SPELLING_LENIENT[] = "\x1b[0;1;33mLetter case, accents, spaces and punctuation do not count, and "
                                       "one slip\ris forgiven in an answer of six letters or more.\r";
static const char HELP_1[] =
    "The number of points scored increases with the "
    "number of active players,\rso you get more points when you compete against other players than\rwhen you "
    "play alone. It's also a lot more fun!\r\rCommands \x1b[31m:\x1b[0m\r";
static const char HELP_2[] =
    "  \x1b[1;33mscore \x1b[31m-  \x1b[33msee your score              top  \x1b[31m- \x1b[33msee top 20 scores\r"
    "  \x1b[33maction \x1b[31m- \x1b[33mlist of action commands     \x1b[33m.act \x1b[31m- \x1b[33mACT* command\r"
    "  \x1b[33mquit/exit \x1b[31m- \x1b[33mleave the game           \x1b[33mlist \x1b[31m- \x1b[33mshow who's "
    "playing\r"
    "  \x1b[33mecho \x1b[31m- \x1b[33mtoggle echo setting           \x1b[33m/<user> \x1b[31m- \x1b[33mwhisper to "
    "<user>\r"
    "  \x1b[33mskip \x1b[31m- \x1b[33mif all players type skip, play goes to the next question.\r\r\x1b[0m";

/* The characters of an act line before the action: ".act". */
static const int ACT_WORD_LENGTH = 4;

/* Say text to the room for the player on line who; the speaker sees their
 * own line only with echo on, and a receipt otherwise. */
void say_()
{
    snprintf(out_text, OUT_TEXT_SIZE, SAYS, player[who].name, text);
    if (player[who].echo != 0) {
        my_broadcast(out_text, -1, -1);
        return;
    }
    my_broadcast(out_text, who, -1);
    transmit(who, MESSAGE_SENT);
}

/* Whisper to the player whose whole name begins text and is followed by a
 * space or the end of the line; when several names fit, the longest wins,
 * and of equal ones the first in line order. The message is what follows the
 * name and its space. Returns the line whispered to, or -1 when no player's
 * name fits (the speaker is told). */
int whisper_()
{
    int to = -1;
    size_t best = 0;

    for (int i = 0; i < numlines; i++) {
        size_t len = strlen(player[i].name);
        if (len == 0 || len <= best || strncasecmp(text, player[i].name, len) != 0)
            continue;
        if (text[len] != ' ' && text[len] != '\0')
            continue;
        to = i;
        best = len;
    }
    if (to < 0) {
        transmit(who, NOT_IN_TRIVIA);
        return -1;
    }
    const char *message = text + best;
    if (*message != '\0')
        message++;
    snprintf(out_text, OUT_TEXT_SIZE, WHISPER_FROM, player[who].name, message);
    transmit(to, out_text);
    snprintf(out_text, OUT_TEXT_SIZE, WHISPER_SENT, player[to].name);
    transmit(who, out_text);
    return to;
}

/* Show the room, the actor too, the free-form action in the ".act" line in
 * buf; a line with nothing after ".act" but spaces asks the actor what to do. */
void act_()
{
    const char *p = buf + ACT_WORD_LENGTH;

    while (*p == ' ')
        p++;
    if (*p == '\0') {
        transmit(who, HOW_TO_ACT);
        return;
    }
    snprintf(out_text, OUT_TEXT_SIZE, ACTS, player[who].name, p);
    my_broadcast(out_text, -1, -1);
}

/* Switch the echo of the player on line who and tell them how it stands. */
void echo_()
{
    player_record *p = &player[who];

    if (p->echo != 0) {
        p->echo = 0;
        transmit(who, ECHO_OFF);
    } else {
        p->echo = 1;
        transmit(who, ECHO_ON);
    }
}

/* Show the player on line who the two help texts, the first led by how
 * answers are matched. */
void help_()
{
    snprintf(out_text, OUT_TEXT_SIZE, "%s%s", settings.answer_match == ANSWER_LENIENT ? SPELLING_LENIENT : SPELLING_EXACT,
             HELP_1);
    transmit(who, out_text);
    transmit(who, HELP_2);
}
