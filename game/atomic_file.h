/* Replacing a file whole: the new content goes to a temporary file beside
 * the target, is synced and renamed over it, and the directory is synced,
 * so that a crash leaves either the old file or the new one, never a part
 * of one. */
#ifndef QVXT_ATOMIC_FILE_H
#define QVXT_ATOMIC_FILE_H

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

/* The temporary file is the target's name with this added. */
extern const char ATOMIC_TEMP_SUFFIX[];

/* A flag of atomic_write: a file that is already there is left as it is and
 * the call fails with EEXIST. */
constexpr int ATOMIC_NO_REPLACE = 1;

/* Puts a file's whole content into fp. Returns 0, or -1 with errno set. */
typedef int (*atomic_writer)(FILE *fp, void *arg);

/* Replace the file name (relative to dir_fd as openat takes it: AT_FDCWD
 * for the working directory) with what fill(fp, arg) writes. The temporary
 * file is made new with mode, under the umask as open makes it; one that an
 * earlier writer left is removed first. flags is 0 or ATOMIC_NO_REPLACE.
 * Returns 0, or -1 with errno set: name is then as it was and no temporary
 * file is left. */
int atomic_write(int dir_fd, const char *name, mode_t mode, int flags, atomic_writer fill, void *arg);

/* atomic_write of the len bytes at text. */
int atomic_write_text(int dir_fd, const char *name, mode_t mode, int flags, const char *text, size_t len);

#endif
