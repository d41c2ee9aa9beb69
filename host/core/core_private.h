/*
 * core_private.h - what the core's files share, grouped by the file that
 * defines it. Only the core's own files include it; everything above the
 * core uses core.h.
 *
 * Layer: core
 */
#ifndef HOST_CORE_PRIVATE_H
#define HOST_CORE_PRIVATE_H

#include "core/core.h"

/* The input queue of each line, as the host numbers them. */
inline int input_queue(int line) { return 64 + line; }

/* hooks.cpp */
/* One event for the program's log, when it has set the log hook. */
void host_log(int line, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* process.cpp */
/* Nonzero while pid names a process that has not ended: a zombie has
 * ended, though kill(pid, 0) still finds it. */
int process_alive(pid_t pid);
/* The parent of pid, 0 when it cannot be read. */
pid_t parent_of(pid_t pid);

/* segment.cpp */
/* Nonzero when the host is the only process attached to the segment. */
int host_alone();

/* pump.cpp */
/* The text of an MDB, at most room - 1 bytes and a NUL. Returns the length. */
int mdb_text(MDB *m, char *dst, int room);
/* Forget the blocks collected for line. */
void output_forget(int line);

/* requests.cpp */
/* Forget line's pending drain report. */
void drain_forget(int line);

/* watch.cpp */
/* A 238: line is watched by the process with the low 16 bits low16, or by
 * nobody for 0. */
void set_watch(int line, unsigned low16);
/* Forget line's watch (its door has ended). */
void watch_forget(int line);
/* Forget every watch, watcher and game mark (a new segment). */
void watches_reset();

#endif
