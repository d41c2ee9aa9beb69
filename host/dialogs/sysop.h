/*
 * sysop.h - the sysop's tools, on the console caller's menu only: the lines
 * and who is on them, a message to one line or to all, hanging a line up,
 * and making an account (the only way to make one for a reserved name).
 *
 * Layer: dialogs
 */
#ifndef HOST_DIALOGS_SYSOP_H
#define HOST_DIALOGS_SYSOP_H

#include "lines/line.h"

#include <string>

void sysop_show(line *ln);
/* A line typed in the tools. Returns 1 when the sysop leaves them: the
 * caller then shows the main menu. */
int sysop_line(line *ln, const std::string &text);

#endif
