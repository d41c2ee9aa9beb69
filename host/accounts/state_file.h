/*
 * state_file.h - reading a file of the state directory that holds one
 * record a line (the accounts, the SSH keys): bounded, a regular file only,
 * what a rewrite cut short left behind removed, damaged lines logged and
 * skipped, and a damaged file copied beside itself before it is ever
 * rewritten; and writing one, always whole.
 *
 * Layer: accounts
 */
#ifndef HOST_ACCOUNTS_STATE_FILE_H
#define HOST_ACCOUNTS_STATE_FILE_H

#include "atomic_file.h"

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

/* Replace the file name of dir_fd whole, mode 0600, with what fill puts in
 * it; what names the file in the log. With crash_hook set, the process
 * kills itself once fill is done, before the rename (a test's way to crash
 * at the worst moment). Returns 0, or -1 (logged). */
int state_file_write(int dir_fd, const std::string &dir, const char *name, const char *what, atomic_writer fill,
                     int crash_hook);

#endif
