/*
 * children.h - the registry of the host's child processes: every kind of
 * child (a door, a password worker, a gateway process) is registered with
 * what to do when it ends, and the one reaper hands each reaped child to its
 * entry. A reaped process with no entry is an orphan the host adopted as a
 * subreaper.
 *
 * Layer: base
 */
#ifndef HOST_BASE_CHILDREN_H
#define HOST_BASE_CHILDREN_H

#include <string>
#include <sys/types.h>

/* Called once when a registered child has ended, with its wait status. */
typedef void (*child_ended)(pid_t pid, int status, void *ctx);

/* Register a child the host has started; ended may be null when its end
 * needs nothing. */
void children_add(pid_t pid, child_ended ended, void *ctx);
/* Forget a child whose end no longer matters to anyone (its reaping is then
 * an orphan's). */
void children_forget(pid_t pid);
/* Reap every child that has ended: a registered one gets its entry run
 * (and is forgotten), an orphan is logged and handed to the core, which
 * releases the lines it watched. */
void children_reap();

/* A wait status as the log says it: "exit status 0", "killed by signal 9
 * (Killed)". */
std::string child_status_text(int status);

#endif
