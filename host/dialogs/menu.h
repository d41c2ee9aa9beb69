/*
 * menu.h - the main menu (the doors, who is online, paging, the caller's
 * settings, goodbye, and the sysop's tools on the console) and the settings
 * a caller keeps in the account: width, ANSI, line feeds, page length.
 *
 * Layer: dialogs
 */
#ifndef HOST_DIALOGS_MENU_H
#define HOST_DIALOGS_MENU_H

#include "lines/line.h"

#include <string>

void menu_show(line *ln);
void menu_line(line *ln, const std::string &text);

#endif
