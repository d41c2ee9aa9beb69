/*
 * keys.h - the SSH keys dialog: a caller's own keys, from the settings
 * (listed, added by pasting a key's line, removed by number), and any
 * account's, from the sysop's tools (listed and removed). Keys are kept by
 * accounts/ssh_keys.h.
 *
 * Layer: dialogs
 */
#ifndef HOST_DIALOGS_KEYS_H
#define HOST_DIALOGS_KEYS_H

#include "lines/line.h"

#include <string>

/* Show the caller's own keys; leaving the dialog calls back(ln). */
void keys_show(line *ln, void (*back)(line *ln));
/* Ask the sysop whose keys to show; leaving the dialog calls back(ln). */
void keys_ask_owner(line *ln, void (*back)(line *ln));
/* A line typed while the dialog is up (the menu step MS_KEYS). */
void keys_line(line *ln, const std::string &text);

#endif
