/*
 * state_file.h - reading a file of the state directory that holds one
 * record a line (the accounts, the SSH keys): bounded, a regular file only,
 * what a rewrite cut short left behind removed, damaged lines logged and
 * skipped, and a damaged file copied beside itself before it is ever
 * rewritten.
 *
 * Layer: accounts
 */
#ifndef HOST_ACCOUNTS_STATE_FILE_H
#define HOST_ACCOUNTS_STATE_FILE_H

#include <string>
#include <sys/types.h>

/* Take one line of the file (never empty, never the comment line); returns
 * null, or what is wrong with it. */
typedef const char *(*state_line_taker)(const std::string &text, void *ctx);

/* Read the file name of the directory dir_fd (dir names it in messages),
 * at most max bytes, handing each line to take; a missing file reads as
 * empty. A first line that begins with '#' is a comment. Returns 0, or -1
 * with the reason in why. */
int state_file_load(int dir_fd, const std::string &dir, const char *name, off_t max, state_line_taker take,
                    void *ctx, std::string *why);

#endif
