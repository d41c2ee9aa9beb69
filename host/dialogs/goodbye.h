/*
 * goodbye.h - Goodbye at the console, whichever terminal it is on (the
 * host's own or an attached one): the sysop is asked whether to stop the
 * BBS, with the number of callers on, and leaving the console with the BBS
 * going on is the answer unless it is yes.
 *
 * Layer: dialogs
 */
#ifndef HOST_DIALOGS_GOODBYE_H
#define HOST_DIALOGS_GOODBYE_H

#include "lines/line.h"

#include <string>

/* Goodbye chosen at the console's menu: ask. */
void goodbye_ask(line *ln);

/* The answer typed: stop the BBS (yes), or leave the console. */
void goodbye_line(line *ln, const std::string &text);

#endif
