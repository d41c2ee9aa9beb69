/*
 * doorutil.cpp - start-up of a door: check that the BBS runs, attach the
 * segment, find the process's own line and set the library globals.
 */
#include "door.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

char *shm;
int semid = -1;
int who;
int numlines;
int inq;
int outq;
TCB *user;
TCB *myuser;
acct_record *acnt;
acct_record *myacct;
bbs_cfg *cfg;
char stagebuf[STAGEBUF_SIZE];
char wrkbuf[WRKBUF_SIZE];

/* Open the semaphore set into semid. Returns 1 when the BBS runs, else 0. */
int is_active()
{
    semid = sem_open(SEM_KEY, SEM_COUNT);
    if (semid == -1)
        return 0;
    return check_active();
}

/* Returns 1 when semaphore SEM_ACTIVE is 0; a failed query counts as not running. */
int check_active()
{
    return sem_getval(semid, SEM_ACTIVE) == 0 ? 1 : 0;
}

void not_installed(const char *reason)
{
    printf("Vantor BBS not running : %s\n", reason);
    end_task();
}

/* Check that the BBS runs, attach its segment and raise our priority.
 * Ends the process when the BBS is not there. */
void common_startup()
{
    if (!is_active())
        not_installed("Vantor semaphore not set.");
    int id = shmget(SHM_KEY, SHM_SIZE, 0666);
    if (id == -1)
        not_installed("shmget failed");
    shm = attach_segment(id);
    if (shm == nullptr)
        not_installed("shmat failed");
    if (nice(-5) == -1) {
        /* Without the right to raise the priority the process keeps its own. */
    }
}

/* Point the globals at the segment's records for the process's own line `who`. */
static void set_globals()
{
    bbs_segment *seg = segment();
    acnt = seg->acnt;
    user = seg->user;
    cfg = &seg->cfg;
    myuser = &seg->user[who];
    myacct = &seg->acnt[who];
    inq = myuser->inq;
    outq = myuser->outq;
}

/* The segment's numlines, never more than the tables hold. */
static int copy_numlines()
{
    int n = segment()->numlines;
    return n < 0 ? 0 : n > MAX_LINES ? MAX_LINES : n;
}

/* Start-up of a door on a line: find the line by the terminal on standard
 * input. Returns who; ends the process when no active slot matches. */
int init()
{
    common_startup();
    const char *tty = ttyname(0);
    numlines = copy_numlines();
    bbs_segment *seg = segment();
    for (who = 0; who < numlines; who++) {
        const term_entry &t = seg->term[who];
        if (tty != nullptr && t.active != 0 && strncmp(t.tty, tty, TTY_SIZE) == 0 &&
            strlen(tty) < TTY_SIZE)
            break;
    }
    if (who == numlines) {
        send_bbslog("Terminal name not found!");
        end_task();
    }
    set_globals();
    return who;
}

/* Start-up of a program with no line of its own: line 0's globals. */
int util_init()
{
    common_startup();
    numlines = copy_numlines();
    who = 0;
    set_globals();
    return 0;
}

void end_task()
{
    close_msg_file();
    exit(0);
}
