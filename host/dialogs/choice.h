/*
 * choice.h - what every menu of letters does alike (the main menu, the
 * settings, the sysop's tools): the prompt, hot keys, the answer to a key
 * no entry has, and the keys that lead back to the main menu.
 *
 * Layer: dialogs
 */
#ifndef HOST_DIALOGS_CHOICE_H
#define HOST_DIALOGS_CHOICE_H

#include "lines/line.h"

#include <string>

/* The prompt of every menu of letters. */
extern const char CHOICE_PROMPT[];

/* Ask for a choice: with the caller's hot keys on, one key is the choice. */
void choice_prompt(line *ln);

/* The menu key in a typed line, upper case: 0 for a blank line, -1 for more
 * than one character. */
int choice_key(const std::string &text);

/* Nonzero for the keys that leave a menu for the main menu: Enter alone, Q. */
int choice_back(int key);

/* A key no entry of the menu has, or more than one: say so and ask again. */
void choice_unknown(line *ln, int key);

#endif
