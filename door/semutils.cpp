/*
 * semutils.cpp - the BBS semaphore set: thin wrappers over semget, semctl
 * and semop, the locks, the library's two sleeps, and the process helpers
 * make_daemon and is_pid_active.
 */
#include "door.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

/* The caller must define this union for semctl. */
union semun {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

/* Owner's mode: the BBS's user and group may attach, nobody else. */
static const int SEM_OWNER_MODE = 0660;

/* One operation on one semaphore. A wait cut short by a signal is retried:
 * a caller never goes on as if it held a lock it does not hold. */
static int sem_op1(int id, int num, int op, int flags)
{
    struct sembuf sb;
    sb.sem_num = static_cast<unsigned short>(num);
    sb.sem_op = static_cast<short>(op);
    sb.sem_flg = static_cast<short>(flags);
    int rc;
    do {
        rc = semop(id, &sb, 1);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

/* Get or create the set and set each semaphore to 1 (BBS not running, locks free). */
int sem_create(int key, int count)
{
    int id = semget(key, count, IPC_CREAT | SEM_OWNER_MODE);
    if (id == -1)
        return -1;
    for (int i = 0; i < count; i++)
        sem_setval(id, i, 1);
    return id;
}

/* Get an existing set with at least count semaphores. Returns -1 when there is none. */
int sem_open(int key, int count)
{
    return semget(key, count, 0);
}

void sem_setval(int id, int num, int value)
{
    union semun arg;
    arg.val = value;
    semctl(id, num, SETVAL, arg);
}

int sem_getval(int id, int num) { return semctl(id, num, GETVAL); }
int sem_getpid(int id, int num) { return semctl(id, num, GETPID); }
int sem_getncnt(int id, int num) { return semctl(id, num, GETNCNT); }
int sem_getzcnt(int id, int num) { return semctl(id, num, GETZCNT); }

/* Block until the semaphore is 0, then return its value. */
int sem_waitfor0(int id, int num)
{
    sem_op1(id, num, 0, 0);
    return sem_getval(id, num);
}

/* Take the lock; the undo flag gives it back if this process dies holding it. */
int lock_wait(int id, int num) { return sem_op1(id, num, -1, SEM_UNDO); }

/* Give the lock back. */
int lock_rel(int id, int num) { return sem_op1(id, num, 1, SEM_UNDO); }

/* The BBS-wide lock, held only around short reads or writes of TCB name and state. */
int hog() { return lock_wait(semid, SEM_LOCK); }
int nohog() { return lock_rel(semid, SEM_LOCK); }

/* The polling pause of every wait in the library. */
static const long RELINQ_NS = 80000000;

static const long NS_PER_SECOND = 1000000000;

/* Sleep seconds and ns on the monotonic clock, the whole time: a caught
 * signal (SIGCHLD from a door that ended, say) does not cut it short. */
static void sleep_whole(time_t seconds, long ns)
{
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    until.tv_nsec += ns;
    if (until.tv_nsec >= NS_PER_SECOND) {
        until.tv_sec++;
        until.tv_nsec -= NS_PER_SECOND;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void relinq() { sleep_whole(0, RELINQ_NS); }

/* Sleep that many whole seconds; none for 0 or less. */
void delay(int seconds)
{
    if (seconds > 0)
        sleep_whole(seconds, 0);
}

/* Go on in a child process with a session of its own; the caller exits with
 * status 0 a second later. Returns 0 in the child, -1 (in the caller) when no
 * process could be created. */
int make_daemon()
{
    /* The child goes on with whatever stdio holds; the parent must not write it too. */
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == -1)
        return -1;
    if (pid > 0) {
        unsigned left = 1;
        while ((left = sleep(left)) > 0) {
        }
        /* The program's exit handlers belong to the child that goes on. */
        _exit(0);
    }
    setsid();
    return 0;
}

/* Returns 0 when no process pid exists, else 1 (also when we may not signal
 * it). A pid of 0 or below names no process (the null signal would address a
 * process group): an idle line's TCB pid of 0 is not alive. */
int is_pid_active(int pid)
{
    if (pid <= 0)
        return 0;
    return kill(pid, 0) == -1 && errno == ESRCH ? 0 : 1;
}
