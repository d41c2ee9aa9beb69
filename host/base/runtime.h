/*
 * runtime.h - the running host's record: which state directory it uses, so
 * that `vantord --stop`, `--attach`, `--who` and `--fingerprint` given no
 * --state find the host that runs, wherever they are started from. The
 * record is the file "host" (the host's pid, then its state directory, a
 * line each) in the user's runtime directory: $XDG_RUNTIME_DIR/vantord, or
 * /run/vantord for root, or /tmp/vantord-UID. That directory is made mode
 * 0700 and must be the user's own and closed to others, or it is not used.
 *
 * Layer: base
 */
#ifndef HOST_BASE_RUNTIME_H
#define HOST_BASE_RUNTIME_H

#include <string>
#include <sys/types.h>

/* The runtime directory the record lives in, for this user and environment. */
std::string runtime_dir();

/* Record this process as the running host of state_dir. Returns 0, or -1
 * with a message for the log in why (the host runs on without a record). */
int runtime_record(const std::string &state_dir, std::string *why);

/* At a clean exit: remove the record when it is still this process's. */
void runtime_forget();

/* The state directory of the running host the record names. Returns 0, or
 * -1 when there is no record, or it names a process that is not a running
 * vantord (a host that died leaves a record behind). */
int runtime_lookup(std::string *state_dir, pid_t *pid);

#endif
