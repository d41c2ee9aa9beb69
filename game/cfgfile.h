/* The game's optional settings file qvxt.cfg: "key = value" lines, "#"
 * comment lines and blank lines. */
#ifndef QVXT_CFGFILE_H
#define QVXT_CFGFILE_H

#include "bankfile.h"

constexpr int CFG_NAME_SIZE = 32;       /* operator name, NUL included */

/* The ways of comparing a typed line with the answer. */
enum answer_match_rule {
    ANSWER_EXACT = 0, /* the whole line, letter case aside */
    ANSWER_LENIENT    /* folded, one slip forgiven in a long answer */
};

/* The settings, as read or as defaulted. */
struct qvxt_cfg {
    char operator_name[CFG_NAME_SIZE];  /* the player allowed to switch the cheat */
    unsigned char key[KEY_SIZE];        /* the question-file key, in file order */
    int reveal_answer;                  /* 1: show the answer when time is up */
    int catch_up;                       /* 1: show a late joiner the open question */
    int answer_match;                   /* an answer_match_rule */
};

/* Set every setting to its default: operator "Fox Hunter", key 6b1de493,
 * reveal_answer and catch_up off, answer_match exact. */
void cfg_defaults(qvxt_cfg *cfg);

/* Parse 8 hex digits (either case) into the 4 key bytes, first byte first.
 * Returns 0, or -1 (key unchanged) when text is anything else. */
int parse_key_hex(const char *text, unsigned char *key);

/* Set cfg to the defaults, then apply the settings file at path. Each bad
 * line (unknown key, no "=", bad value, too long) is passed to report as
 * "PATH:LINE: text" and ignored. Returns 1 when the file was read, 0 when
 * it does not exist, -1 when it exists but cannot be read (errno set). */
int read_cfg(const char *path, qvxt_cfg *cfg, void (*report)(const char *msg));

#endif
