/*
 * process.cpp - starting, suspending and waking door processes, telling the
 * BBS which process serves a line, and the library's signal handlers.
 */
#include "door.h"
#include "door_private.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

/* Exit status of a door child whose program could not be run. */
static const int DOOR_EXEC_FAILED = 127;

/* Set by __user_signal_handler, cleared by suspend. */
static volatile sig_atomic_t got_user_signal;

/* Install handler for sig with the given sigaction flags. */
static void set_handler(int sig, void (*handler)(int), int flags)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

/* Record that the wake-up signal came. */
void __user_signal_handler(int) { got_user_signal = 1; }

/* Reap every child that has ended, without blocking, so none stays a zombie. */
void __child_signal_handler(int)
{
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

/* Installed by doors that want SIGALRM only to cut a wait short. */
void __alarm_signal_handler(int) {}

/* Sleep until SIGUSR1 arrives; other caught signals keep it waiting. SIGUSR1
 * stays blocked except inside sigsuspend, so one that comes between the test
 * of the flag and the wait is not lost. Afterwards SIGUSR1 is ignored. */
void suspend()
{
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, &old);
    got_user_signal = 0;
    set_handler(SIGUSR1, __user_signal_handler, 0);

    sigset_t waiting = old;
    sigdelset(&waiting, SIGUSR1);
    while (!got_user_signal)
        sigsuspend(&waiting);

    set_handler(SIGUSR1, SIG_IGN, 0);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

/* Queue a request carrying a pid; refuses (and logs) a pid it would have to cut. */
int send_pid_request(int command, int line, pid_field field, int pid)
{
    if (pid < 0 || pid > MAX_REQUEST_PID) {
        char why[128];
        snprintf(why, sizeof why, "Request %d for pid %d not sent: a request carries pids 0 to %d only", command,
                 pid, MAX_REQUEST_PID);
        send_bbslog(why);
        return -1;
    }
    MDB *m = a_mdb();
    if (m == nullptr)
        return -1;
    m->command = static_cast<int16_t>(command);
    m->line = static_cast<int16_t>(line);
    if (field == PID_IN_VALUE)
        m->value = static_cast<int16_t>(pid);
    else
        m->extra = static_cast<int16_t>(pid);
    message_out(BBS_QUEUE, m);
    return 0;
}

/* Send SIGUSR1 to pid; when we may not, ask the BBS to (request 239). Does
 * nothing for pids of 0 or below and for a process that does not exist. */
void wakeup(int pid)
{
    if (pid <= 0)
        return;
    if (kill(pid, SIGUSR1) == 0 || errno == ESRCH)
        return;
    send_pid_request(CMD_WAKEUP, who, PID_IN_EXTRA, pid);
}

/* Split a command line into words in place; -1 when argv has no room left. */
int split_command(char *work, char **argv, int max)
{
    int n = 0;
    char *p = work;
    while (*p == ' ')
        p++;
    while (*p != 0) {
        if (n == max - 1)
            return -1;
        if (*p == '\'' || *p == '"') {
            char quote = *p++;
            argv[n++] = p;
            char *close = strchr(p, quote);
            if (close == nullptr)
                break;
            *close = 0;
            p = close + 1;
        } else {
            argv[n++] = p;
            while (*p != 0 && *p != ' ')
                p++;
            if (*p == ' ')
                *p++ = 0;
        }
        while (*p == ' ')
            p++;
    }
    argv[n] = nullptr;
    return n;
}

/* Start the program of cmdline in a child process. Returns the child's pid,
 * or -1 when no process could be created or the line does not fit (longer
 * than 255 characters or more than 19 words; logged, nothing started). */
int load_a_door(const char *cmdline)
{
    char work[CMDLINE_SIZE];
    char *argv[CMD_ARGV_SIZE];
    size_t len = strnlen(cmdline, CMDLINE_SIZE);
    if (len == CMDLINE_SIZE) {
        send_bbslog("Door command line longer than 255 characters refused");
        return -1;
    }
    memcpy(work, cmdline, len + 1);
    int words = split_command(work, argv, CMD_ARGV_SIZE);
    if (words < 0) {
        send_bbslog("Door command line with more than 19 words refused");
        return -1;
    }

    /* Installed before the fork, so a child that ends at once is reaped too. */
    set_handler(SIGCHLD, __child_signal_handler, SA_RESTART);
    /* Whatever stdio holds is the parent's to write, not the child's as well. */
    fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;

    if (words == 0)
        end_task();
    execvp(argv[0], argv);
    send_bbslog("Error starting door...");
    _exit(DOOR_EXEC_FAILED);
}

/* Wait until a child of ours has ended, or until we have none left (the
 * SIGCHLD handler may have reaped it first). */
void wait_for_door()
{
    while (wait(nullptr) == -1 && errno == EINTR) {
    }
}

/* Start cmdline and wait until that door has ended; another child of ours
 * that ends meanwhile does not end the wait. Returns load_a_door's result. */
int bbs_start_a_door(const char *cmdline)
{
    int pid = load_a_door(cmdline);
    if (pid <= 0)
        return pid;
    /* ECHILD: the SIGCHLD handler has reaped the door already. */
    while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
    }
    return pid;
}

/* Tell the BBS that this process serves line (request 238). Sends nothing
 * when no MDB is free or our pid does not fit the request. */
void pid_monitor(int line) { send_pid_request(CMD_PID_MONITOR, line, PID_IN_VALUE, getpid()); }

/* Withdraw the watch on line (request 238 with pid 0). */
void pid_monitor_off(int line) { send_pid_request(CMD_PID_MONITOR, line, PID_IN_VALUE, 0); }
