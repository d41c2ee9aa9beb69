/*
 * ownership.h - whose the host's own files are. The state directory holds
 * the accounts, the keys and the console socket, and the log names callers:
 * another local user who owns, or may write, any of them could plant a
 * link or a file of their own there. So the host uses only a state
 * directory that is its user's alone to write, and files it opens there
 * (and the log) only when they are regular files of its user that nobody
 * else may write, never through a symbolic link.
 *
 * Layer: base
 */
#ifndef HOST_BASE_OWNERSHIP_H
#define HOST_BASE_OWNERSHIP_H

#include <string>

/* The state directory: made (mode 0700) when it is missing; refused when it
 * is not a directory of this process's user, or its group or others may
 * write it. Returns 0, or -1 with why, which says how to mend it. */
int state_dir_check(const std::string &dir, std::string *why);

/* What others may do with a file of the host's, beside its user. */
enum file_privacy {
    FILE_ANY_MODE, /* whatever its mode: the host sets it itself (the log) */
    FILE_PUBLIC,   /* read it, never write it */
    FILE_SECRET    /* neither read nor write it (the accounts, the keys) */
};

/* Check a file open at fd (path names it): a regular file of this
 * process's user, with no more for others than privacy allows. Returns 0,
 * or -1 with why, which says how to mend it. */
int owned_file_check(int fd, const std::string &path, file_privacy privacy, std::string *why);

#endif
