/*
 * steps.h - where a caller is in each dialog. The line table holds these
 * steps without knowing them (lines/line.h declares the types only), so
 * the first step of each is 0: a part reset with `= {}` starts there.
 *
 * Layer: dialogs
 */
#ifndef HOST_DIALOGS_STEPS_H
#define HOST_DIALOGS_STEPS_H

#include "lines/line.h"

/* The login. */
enum login_step : int {
    LS_NAME,     /* "User name: " */
    LS_PASSWORD, /* "Password: " */
    LS_CHECK,    /* the worker checks the password */
    LS_PAUSE,    /* the wait after a failed login */
    LS_SIGNUP    /* registering: the signup's own steps */
};

/* Which menu or question a caller past the login is at. */
enum menu_step : int {
    MS_MAIN,
    MS_SETTINGS,
    MS_WIDTH,      /* settings: the width asked */
    MS_PAGELEN,    /* settings: the page length asked */
    MS_OPERATOR,   /* the sysop's tools */
    MS_OP_LINE,    /* the sysop's tools: which line */
    MS_OP_MESSAGE, /* the sysop's tools: the message */
    MS_KEYS,       /* a caller's SSH keys, or any account's for the sysop */
    MS_OP_SIGNUP,  /* the sysop's tools: an account made, the signup's steps */
    MS_GOODBYE     /* the console's Goodbye: stop the BBS or leave the console */
};

/* Making an account. */
enum signup_step : int {
    SU_NAME,     /* the name */
    SU_PASSWORD, /* the password */
    SU_AGAIN,    /* the password once more */
    SU_HASH      /* the worker makes the hash */
};

static_assert(LS_NAME == 0 && MS_MAIN == 0 && SU_NAME == 0, "a part reset with = {} is at its first step");

#endif
