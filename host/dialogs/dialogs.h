/*
 * dialogs.h - what a caller talks to between connecting and a door: the
 * login, the menu and the sysop's tools.
 *
 * Layer: dialogs
 */
#ifndef HOST_DIALOGS_DIALOGS_H
#define HOST_DIALOGS_DIALOGS_H

/* Connect the line table's hooks to the dialogs. */
void dialogs_install();

#endif
