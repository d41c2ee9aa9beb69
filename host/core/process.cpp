/*
 * process.cpp - what /proc tells of a process: whether it has ended, and
 * its parent.
 */
#include "core/core_private.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

/* The state letter and the parent of pid, from /proc. Returns 0, or -1 when
 * it cannot be read. */
static int read_proc_stat(pid_t pid, char *state, pid_t *ppid)
{
    char path[64], stat[512];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return -1;
    size_t n = fread(stat, 1, sizeof stat - 1, f);
    fclose(f);
    stat[n] = 0;
    /* The state follows the command name, which is in parentheses and may
     * itself hold any character. */
    const char *close = strrchr(stat, ')');
    int parent = 0;
    if (close == nullptr || sscanf(close + 1, " %c %d", state, &parent) != 2)
        return -1;
    *ppid = parent;
    return 0;
}

int process_alive(pid_t pid)
{
    if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM))
        return 0;
    char state;
    pid_t ppid;
    return read_proc_stat(pid, &state, &ppid) != 0 || state != 'Z';
}

pid_t parent_of(pid_t pid)
{
    char state;
    pid_t ppid;
    return read_proc_stat(pid, &state, &ppid) == 0 ? ppid : 0;
}
