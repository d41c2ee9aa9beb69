/*
 * core.h - the BBS side of the shared segment: the segment owner, the line
 * records, the output pump, the request service and the input feed.  vantord
 * is built on it, and so is every test that needs a BBS.
 *
 * Layer: core
 */
#ifndef HOST_CORE_H
#define HOST_CORE_H

#include "door.h"

#include <string>
#include <sys/types.h>
#include <vector>

/* One output block taken off a line's queue. */
struct host_block {
    std::string text;
    int page_end;
};

/* What the core needs from the program it runs in; every hook may be null. */
struct host_hooks {
    /* One event for the log. */
    void (*log)(int line, const char *text);
    /* An output block for line L (the core has already released its MDB).
     * When null, blocks collect in host_output(L). */
    void (*output)(int line, const char *text, int len, int page_end);
    /* Nonzero when everything sent to the line has left the host; a pending
     * 210 is answered only then. Null means: as soon as the queue is empty. */
    int (*drained)(int line);
    /* Requests the core does not serve itself (205, 207, 208, 222, 229, 240-242
     * and unknown codes). The core releases the MDB afterwards. */
    void (*request)(const MDB *m, const char *text, int len);
    /* A 213 has emptied line L's input queue; input the program still holds
     * for the line goes too. */
    void (*input_cleared)(int line);
    /* The process that watched line L (238) has ended: the core has cleared
     * the line's mark and woken its door. */
    void (*watch_lost)(int line);
};
extern host_hooks host_hook;

/* TCB states while a caller is on a line and no door runs (STATE_DOOR while
 * one does). */
constexpr int STATE_LOGIN = 1;
constexpr int STATE_MENU = 2;

/* The version text the host writes into the segment. */
extern const char HOST_VERSION[];

/* Create the segment and the semaphore set (mode 0660), format them, fill
 * numlines, the line records, the configuration block and the version, and
 * bring SEM_ACTIVE to 0. A set or segment left by a BBS that is gone is
 * replaced. Returns 0, or -1 with a message in host_error() (a running BBS
 * owns the keys, or a system call failed). */
int host_create(int nlines, const char *workdir, const char *bbsdir);
const char *host_error();

/* Bring SEM_ACTIVE back to 1, detach, and remove the segment and the set. */
void host_destroy();

/* Nonzero when a live BBS (SEM_ACTIVE 0, the segment's creator a process
 * that has not ended) holds the keys. */
int host_running_elsewhere();

/* Make line L's terminal slot active with the given device name, or inactive. */
void host_set_terminal(int line, const char *tty);
void host_clear_terminal(int line);

/* Put a caller on line L (state nonzero, account filled) or take it off. */
void host_open_line(int line, const char *username, int width, int ansi, char linefeed);
void host_close_line(int line);

/* A door on line L has ended: clear the TCB name and pid, forget its drain
 * report and pid watch, and empty the line's input queue. */
void host_end_door(int line);

/* Move every 201 block off queues 0..numlines-1 to the output hook (or the
 * collected blocks), serve every request on the request queue, and answer
 * the 210s whose line has drained. Returns the number of MDBs handled. */
int host_tick();
int host_pump_output();
int host_serve_requests();

/* The blocks collected for line L when no output hook is set. */
std::vector<host_block> &host_output(int line);
/* All collected text of line L, the blocks joined; clears the collection. */
std::string host_take_output(int line);

/* Queue a message with an optional text on line L's input queue (64 + L).
 * Returns 0, or -1 when the pools could not hold it (nothing is queued). */
int host_put_input(int line, int command, const char *text, int len);

/* Nonzero while line L's input queue holds anything its door has not
 * taken yet (an unlocked look, as the pump takes). */
int host_input_waiting(int line);

/* The pid that asked (238) to watch line L, 0 for none. */
int host_monitor(int line);

/* Nonzero while any line is watched or marked. */
int host_watching();

/* Act on the pid watches: for each watched line whose watcher has ended
 * (a zombie counts as ended), clear the line's mark (TCB name, under the
 * BBS-wide lock) and wake its door (SIGUSR1 to the TCB pid), as the watcher
 * would have on letting the caller go; lines that bear the same mark with
 * no live watcher (callers it had not admitted yet) go the same way. Each
 * line is logged and reported through the watch_lost hook. Returns the
 * number of lines released. A line marked for a
 * game (a mark some watched line bore before, or one whose door catches
 * SIGUSR1, the wake-up it waits for) that no live process
 * watches, while none is on its way up to (a daemon that died before it
 * watched anything), is released the same way once two checks running
 * have found it so. */
int host_check_watches();

/* The host has reaped pid, a process that was not one of its doors: when
 * it watched lines, or ever did, release them as host_check_watches does. */
void host_reaped(pid_t pid);

/* The pools as an audit sees them: what the free lists hold and what the
 * queues hold, each MDB and buffer counted once. The host itself holds
 * nothing between ticks, so a pool is whole when its free and queued add up
 * to its size. */
struct pool_audit {
    int free_mdbs, queued_mdbs, free_bufs, queued_bufs;
};
pool_audit host_audit_pools();
int pool_audit_whole(const pool_audit &a);
/* The counts as one line of text, for the log and for shmdump. */
std::string pool_audit_text(const pool_audit &a);

/* The host's audit: log a mismatch that two audits running have seen,
 * once until the pools are whole again. When no door is attached (the
 * segment's attach count is the host's own), take back what waits on the
 * queues of idle lines, and then whatever neither a queue nor a free list
 * holds (a door killed while it held them), and log how much. idle(L) says
 * whether line L has no door; null means every line. Returns the audit
 * made before anything was taken back. */
pool_audit host_audit(int (*idle)(int line));

#endif
